// Brindlewoxcast helper, entry for GNOME Shell 44 and older (legacy imports). The installer puts this file in
// the extension folder as extension.js, beside shell.js; all the logic is there.
/* exported init */
const {Gio, GLib, Meta} = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Me = ExtensionUtils.getCurrentExtension();

class BwcHelperExtension {
    constructor() {
        this._shell = null;
    }

    enable() {
        const {BwcShell} = Me.imports.shell;
        this._shell = new BwcShell(BwcShell.hostFor({Gio, GLib, Meta, global, dir: Me.path}));
        this._shell.exportOn(Gio);
    }

    disable() {
        if (this._shell) this._shell.unexport();
        this._shell = null;
    }
}

function init() {
    return new BwcHelperExtension();
}
