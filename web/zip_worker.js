// The page's zip worker: JSZip (bundled just before this in the same
// script) makes kestrove.zip here, off the page's thread, so that the page
// draws the zip's bar as often as it moves without slowing the zip down
// (each drawing on the page's thread held JSZip up).
//
// The page sends { files: [{ name, data, date }] }, the converted files
// (a Blob or an ArrayBuffer each) under their names in the zip, and their
// dates; the worker answers
// { percent } each time the whole percentage grows, then { zip }, a Blob,
// or { fault } with why it failed.  Each file is streamed into the zip
// (streamFiles): otherwise JSZip counts a file only once it is whole, and
// one large file would hold the bar at 0 % until its end.
'use strict';

onmessage = async (event) => {
    const zip = new JSZip();
    for (const { name, data, date } of event.data.files)
        zip.file(name, data, { binary: true, date: new Date(date) });
    let shown = -1;
    const progress = (metadata) => {
        const percent = Math.floor(metadata.percent);
        if (percent > shown) {
            shown = percent;
            postMessage({ percent });
        }
    };
    try {
        postMessage({ zip: await zip.generateAsync({ type: 'blob', mimeType: 'application/zip', streamFiles: true,
                                                     compression: 'DEFLATE', compressionOptions: { level: 6 } },
                                                   progress) });
    } catch (error) {
        postMessage({ fault: String(error && error.message || error) });
    }
};
