// node assemble.js WEB_DIR MODULE_JS JSZIP_JS JSZIP_DIR VERSION OUT_HTML NOTICE...
//
// Writes the one self-contained page: page.html with page.css, page.js,
// the bundled JSZip and the worker's script (the emscripten module followed
// by worker.js) put in its place, the bundled libraries' copyright files
// (NOTICE...) in a comment at the head of the bundle, and a Content-Security-Policy that lets
// the page run exactly those scripts (by their SHA-256) and compile the
// module, and connect nowhere.  Same inputs, same bytes: nothing of the
// build's time or place goes in.
'use strict';
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');

const [web, module_js, jszip_js, jszip_dir, version, out, ...notices] = process.argv.slice(2);
const read = (file) => fs.readFileSync(file, 'utf8');

// Inline script and style text ends at the first "</script" or "</style";
// "<!--" and "<script" change how the HTML parser reads what follows.
function inline(text, what)
{
    const bad = /<\/script|<\/style|<!--|<script/i.exec(text);
    if (bad) {
        console.error(`assemble.js: ${what} holds "${bad[0]}", which cannot be inlined`);
        process.exit(1);
    }
    return text;
}
const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;

const style = inline(read(path.join(web, 'page.css')), 'page.css');
// A notice's own "*/" would end the comment early.
const notice_text = notices.map((file) => read(file).replace(/\*\//g, '* /')).join('\n');
const zipper = inline('/*\n' + notice_text + '*/\n' + '// JSZip ' + JSON.parse(read(path.join(jszip_dir, 'jszip', 'package.json'))).version +
                     ' (MIT or GPLv3) with pako (MIT, zlib), lie, immediate, setimmediate (MIT): Debian\'s node-jszip, bundled.\n' +
                     read(jszip_js) + '\n' + read(path.join(web, 'zip_worker.js')), 'the zip worker');
const page = inline(read(path.join(web, 'page.js')), 'page.js');
const worker = inline(read(module_js) + '\n' + read(path.join(web, 'worker.js')), 'the worker');

// The workers are made from blob: URLs of their scripts and inherit this
// policy.  connect-src is left to default-src, which allows nothing.
const policy = [
    "default-src 'none'",
    `script-src ${hash(page)} 'wasm-unsafe-eval'`,
    "worker-src blob:",
    `style-src ${hash(style)}`,
    "img-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
].join('; ');

const parts = { POLICY: policy, VERSION: version, STYLE: style, ZIPPER: zipper, PAGE: page, WORKER: worker };
const html = read(path.join(web, 'page.html')).replace(/@([A-Z]+)@/g, (all, name) => {
    if (!(name in parts)) {
        console.error(`assemble.js: page.html names an unknown part ${all}`);
        process.exit(1);
    }
    return parts[name];
});
fs.writeFileSync(out, html);
