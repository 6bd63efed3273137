// node package.js NPM_DIR MODULE_JS LICENSE VERSION OUT_DIR
//
// Writes the npm package's folder OUT_DIR, which `npm pack` then packs:
// emscripten's module (MODULE_JS) as module.js, its WebAssembly (beside it,
// .wasm) inlined as base64 in wasm.js, the package's own index.js and
// index.d.ts from NPM_DIR, the project's LICENSE, and its README.md and
// package.json with the project's VERSION for @PROJECT_VERSION@.
//
// index.js hands the module its wasm itself, so the module never loads it:
// its own way is fetch of the .wasm beside it, which a page would have to
// serve and which Node's fetch cannot read from a file (inlined as a data:
// URL instead, the fetch works, but its first use in Node loads Node's
// whole HTTP client).  The module's one reference to the .wasm goes, so
// that a bundler looks for no such file.  The module must be an ES module that runs in Node without
// CommonJS: built for the web, it never asks for require, __dirname or
// module.exports, and this checks that it does not, so that a change of
// emscripten's options cannot slip one in.
'use strict';
const fs = require('fs');
const path = require('path');

const [npm, module_js, license, version, out] = process.argv.slice(2);
const read = (file) => fs.readFileSync(file, 'utf8');

const wasm_url = 'new URL("module.wasm",import.meta.url).toString()';
const emitted = read(module_js);
if (emitted.split(wasm_url).length !== 2) {
    console.error(`package.js: ${module_js} does not name its wasm once as ${wasm_url}`);
    process.exit(1);
}
const module_text = emitted.replace(wasm_url, '"module.wasm"');
const commonjs = /\brequire\s*\(|__dirname|__filename|module\.exports/.exec(module_text);
if (commonjs || !/^export default createKestrove;$/m.test(module_text)) {
    console.error(`package.js: ${module_js} is not a plain ES module` +
                  (commonjs ? ` (it uses ${commonjs[0]})` : ' (no export default createKestrove)'));
    process.exit(1);
}

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
fs.writeFileSync(path.join(out, 'module.js'), module_text);
const wasm = fs.readFileSync(module_js.replace(/\.js$/, '.wasm')).toString('base64');
fs.writeFileSync(path.join(out, 'wasm.js'),
                 '// The WebAssembly of module.js, in base64.\n' + `export default '${wasm}';\n`);
for (const file of ['index.js', 'index.d.ts'])
    fs.copyFileSync(path.join(npm, file), path.join(out, file));
fs.copyFileSync(license, path.join(out, 'LICENSE'));
for (const [from, to] of [['README.md', 'README.md'], ['package.json.in', 'package.json']])
    fs.writeFileSync(path.join(out, to), read(path.join(npm, from)).replace(/@PROJECT_VERSION@/g, version));
