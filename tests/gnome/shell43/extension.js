// SPDX-License-Identifier: MIT
// The base class GNOME Shell 45 and later hand their extensions (at
// resource:///org/gnome/shell/extensions/extension.js), for GNOME Shell 43,
// the one Debian ships here, which has none: what the connector uses of it,
// the metadata it is made with.
export class Extension {
    constructor(metadata) {
        this.metadata = metadata;
        this.uuid = metadata.uuid;
        this.path = metadata.path;
        this.dir = metadata.dir;
    }

    enable() {}

    disable() {}
}
