// The package's types as a TypeScript program sees them: .ci/npm.sh has
// tsc check this, strict, where the package is installed, against its
// index.d.ts.  Each line says what the package gives or refuses.
import { convert, meaning, version, type Result } from 'kestrove';

const result: Result = convert(new Uint8Array([0x4d, 0x54, 0x68, 0x64]));
const code: number = result.code;
const bytes: Uint8Array = result.bytes;
const lines: string[] = result.lines;
const from_buffer: Result = convert(new ArrayBuffer(4));
const text: string | null = meaning(code);
const name: string = version;
// @ts-expect-error: a string is not bytes
convert('MThd');
// @ts-expect-error: a code may have no meaning
const sure: string = meaning(-8);
// @ts-expect-error: a result has no other field
result.status;

export { bytes, from_buffer, lines, name, sure, text };
