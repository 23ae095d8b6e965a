// SPDX-License-Identifier: MIT
// GNOME Shell's Extension base class, as far as an extension sees it.
export class Extension {
    constructor(metadata) {
        this.metadata = metadata;
        this.uuid = metadata.uuid;
    }
}
