// Types of the kestrove package: one conversion, the meaning of its codes,
// the library's version.

/** What kestrove SOURCE DEST gives for a SOURCE of these bytes. */
export interface Result {
    /** 0, or the tool's negative code of the first failure (-5 to -20). */
    code: number;
    /** DEST's bytes: the whole file on success; after a failure, the bytes
        written up to it, as the tool leaves them in DEST. */
    bytes: Uint8Array;
    /** The tool's error lines, innermost step first, each beginning
        "error: ", without the line feed; empty on success. */
    lines: string[];
}

/** Converts a Standard MIDI File.  Throws a TypeError for anything but a
    Uint8Array (a Node Buffer is one) or an ArrayBuffer, and a RangeError
    where the module's memory cannot hold the file twice. */
export function convert(source: Uint8Array | ArrayBuffer): Result;

/** The meaning of a result code, as the tool's documentation words it;
    null for a number that is no code. */
export function meaning(code: number): string | null;

/** The library's version, "MAJOR.MINOR.PATCH". */
export const version: string;
