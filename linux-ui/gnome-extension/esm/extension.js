// Brindlewoxcast helper, entry for GNOME Shell 45 and newer (ES modules). The installer puts this file in the
// extension folder as extension.js, beside shell.js; all the logic is there.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {BwcShell} from './shell.js';

export default class BwcHelperExtension extends Extension {
    enable() {
        this._shell = new BwcShell(BwcShell.hostFor({Gio, GLib, Meta, global, dir: this.path}));
        this._shell.exportOn(Gio);
    }

    disable() {
        if (this._shell) this._shell.unexport();
        this._shell = null;
    }
}
