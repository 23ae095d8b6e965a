// SPDX-License-Identifier: MIT
// Evaluated inside GNOME Shell 43 (org.gnome.Shell.Eval) by the tests'
// harness, after globalThis.qfTest = {uuid, resource}. Shell 43 finds
// extensions only when it starts and loads extension.js as an old-style
// script; the connector is a module for Shell 45 and later. This does what a
// later shell does at the next login: registers the base class such a shell
// carries (`resource`, compiled from this folder), imports the installed
// extension.js as a module, makes the extension known to the shell's
// extension manager and loads it, which enables it when enabled-extensions
// lists it. Progress is in qfTest.load: "pending", "loaded <state>" or
// "error <message>".
(() => {
    const {Gio} = imports.gi;
    const Main = imports.ui.main;
    const ExtensionUtils = imports.misc.extensionUtils;
    const test = globalThis.qfTest;
    const manager = Main.extensionManager;
    if (!test.registered) {
        Gio.Resource.load(test.resource)._register();
        test.registered = true;
    }
    // The shell-version list names 45 and later only.
    manager._checkVersion = false;
    const dir = Gio.File.new_for_path(
        `${global.userdatadir}/extensions/${test.uuid}`);
    test.load = 'pending';
    import(dir.get_child('extension.js').get_uri()).then(module => {
        if (!test.initPatched) {
            const init = manager._callExtensionInit.bind(manager);
            manager._callExtensionInit = uuid => {
                if (uuid !== test.uuid)
                    return init(uuid);
                const extension = manager.lookup(uuid);
                extension.stateObj = new test.module.default(
                    {...extension.metadata, uuid, path: extension.path, dir: extension.dir});
                extension.state = ExtensionUtils.ExtensionState.DISABLED;
                manager.emit('extension-loaded', uuid);
                return true;
            };
            test.initPatched = true;
        }
        test.module = module;
        const extension = manager.createExtensionObject(
            test.uuid, dir, ExtensionUtils.ExtensionType.PER_USER);
        manager.loadExtension(extension);
        test.load = `loaded ${extension.state}`;
    }, error => {
        test.load = `error ${error}`;
    });
    return test.load;
})();
