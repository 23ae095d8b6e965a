// SPDX-License-Identifier: MIT
// Runs the extension on the stand-in GNOME modules against a real app:
//   node --import ./register.mjs drive_extension.mjs DATA_HOME RUNTIME_DIR SOURCE TEXT
// Enables it, waits until a hello has gone to the app proven at its socket
// (prints "pid N", the app's process), then
// copies TEXT in the app SOURCE, and a small picture, and ends once both
// requests are written. Exits 1 when the app is never found.
import {world, resetWorld} from './stand-ins/world.mjs';

import fs from 'node:fs';

const [dataDir, runtimeDir, source, text] = process.argv.slice(2);
resetWorld({dataDir, runtimeDir});
const {default: QuillfernConnector} = await import('../../shell/gnome/extension.js');
const metadata = JSON.parse(fs.readFileSync(new URL('../../shell/gnome/metadata.json', import.meta.url)));

async function until(condition, limitMs = 30000) {
    const end = Date.now() + limitMs;
    while (!condition()) {
        if (Date.now() > end)
            return false;
        await new Promise(resolve => setTimeout(resolve, 10));
    }
    return true;
}

const extension = new QuillfernConnector(metadata);
world.focusAppId = `${source}.desktop`;
extension.enable();
if (!await until(() => extension._channel?.proven)) {
    console.error('the app was not found at its socket');
    process.exit(1);
}
console.log(`pid ${extension._channel.pid}`);
const closedBefore = world.closed;
world.clipboard = {types: ['UTF8_STRING', 'text/plain'], content: {}, text};
world.selection.emit(1);
// A 2x2 opaque red PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==', 'base64');
world.clipboard = {types: ['image/png'], content: {'image/png': new Uint8Array(png)}, text: null};
world.selection.emit(1);
const sent = await until(() => world.closed >= closedBefore + 2);
extension.disable();
process.exit(sent ? 0 : 1);
