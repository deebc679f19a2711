// Brindlewoxcast helper for GNOME Shell: the D-Bus object through which the program reads the pointer, finds
// the window under a point and moves or raises its own window, which a Wayland client cannot do itself.
// Shared by both entries (legacy/extension.js for GNOME Shell 44 and older, esm/extension.js for 45 and newer);
// the installer turns the one `export` below into a `var` for the legacy loader, so this file has no imports
// and no other export: the entries hand it the Shell's objects.
//
// It answers only a running copy of the program: each caller's bus name is resolved to its process, and that
// process's executable must be one of those the program listed in "bwc-executables" beside this file.

const BWC_OBJECT_PATH = '/io/brindlewoxcast/Shell';
const BWC_VERSION = 1;
const BWC_EXECUTABLES_FILE = 'bwc-executables';
const BWC_BUTTON1_MASK = 1 << 8;
const BWC_TRUSTED_MAX = 64;
const BWC_INTERFACE_XML = `<node>
  <interface name="io.brindlewoxcast.Shell1">
    <method name="GetPointer">
      <arg type="i" direction="out"/><arg type="i" direction="out"/><arg type="u" direction="out"/>
    </method>
    <method name="WindowPidAt">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="out"/>
    </method>
    <method name="SetAbove"><arg type="b" direction="in"/></method>
    <method name="MoveFrame"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="GetFrame">
      <arg type="i" direction="out"/><arg type="i" direction="out"/>
      <arg type="i" direction="out"/><arg type="i" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>`;

// The kernel adds " (deleted)" to the executable link once the file was replaced (an update of the program).
function bwcStripDeleted(path) {
    const suffix = ' (deleted)';
    return path.length > suffix.length && path.endsWith(suffix) ? path.slice(0, -suffix.length) : path;
}

// The absolute paths of the listed executables; anything else in the file is ignored.
function bwcParseExecutables(text) {
    return String(text).split('\n').filter(line => line.startsWith('/'));
}

function bwcContains(rect, x, y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

export class BwcShell {
    // `host` is what the Shell offers (see hostFor): callerPid(sender) -> Promise of a pid (0 when unknown),
    // exeOf(pid), executables() (the list file's text), pointer() -> [x, y, modifiers], windows() (top-most
    // first), isOwnKind(window) (normal or utility), variant(signature, values).
    constructor(host) {
        this._host = host;
        this._trusted = new Map();
        this._dbus = null;
    }

    static get objectPath() { return BWC_OBJECT_PATH; }
    static get interfaceXml() { return BWC_INTERFACE_XML; }

    // The version tells the program which helper answers; it is no secret, so anyone may read it.
    get Version() { return BWC_VERSION; }

    exportOn(Gio) {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(BWC_INTERFACE_XML, this);
        this._dbus.export(Gio.DBus.session, BWC_OBJECT_PATH);
    }

    unexport() {
        if (this._dbus) this._dbus.unexport();
        this._dbus = null;
    }

    // ---- methods (GJS calls <name>Async with the unpacked parameters and the invocation and ignores what it
    // returns; the promise is for tests) ----

    GetPointerAsync(_params, invocation) {
        return this._answer(invocation, () => {
            const [x, y, mods] = this._host.pointer();
            return this._host.variant('(iiu)', [Math.trunc(x), Math.trunc(y), (mods & BWC_BUTTON1_MASK) ? 1 : 0]);
        });
    }

    WindowPidAtAsync([x, y], invocation) {
        return this._answer(invocation, () => this._host.variant('(i)', [this.pidAt(x, y)]));
    }

    SetAboveAsync([above], invocation) {
        return this._answer(invocation, pid => {
            const win = this.ownWindow(pid);
            if (!win) return null;
            if (above) win.make_above();
            else win.unmake_above();
            return this._host.variant('()', []);
        });
    }

    MoveFrameAsync([x, y], invocation) {
        return this._answer(invocation, pid => {
            const win = this.ownWindow(pid);
            if (!win) return null;
            win.move_frame(true, x, y);
            return this._host.variant('()', []);
        });
    }

    GetFrameAsync(_params, invocation) {
        return this._answer(invocation, pid => {
            const win = this.ownWindow(pid);
            if (!win) return null;
            const r = win.get_frame_rect();
            return this._host.variant('(iiii)', [r.x, r.y, r.width, r.height]);
        });
    }

    // ---- the logic behind them ----

    // The process id of the top-most shown window whose frame contains the point; 0 when none does.
    pidAt(x, y) {
        for (const win of this._host.windows()) {
            if (!win || win.minimized) continue;
            if (bwcContains(win.get_frame_rect(), x, y)) return win.get_pid();
        }
        return 0;
    }

    // The caller's own window: the top-most normal or utility window of its process.
    ownWindow(pid) {
        for (const win of this._host.windows()) {
            if (win && win.get_pid() === pid && this._host.isOwnKind(win)) return win;
        }
        return null;
    }

    // True when the process runs one of the listed executables of the program.
    isProgram(pid) {
        if (!Number.isInteger(pid) || pid <= 0) return false;
        const exe = bwcStripDeleted(this._host.exeOf(pid) || '');
        return exe !== '' && bwcParseExecutables(this._host.executables() || '').includes(exe);
    }

    // Resolves the caller, refuses anyone but the program, and answers with what `reply(pid)` gives (null: the
    // caller has no window). A bus name belongs to one connection for the life of the bus, so the process
    // behind a name once found to be the program's is remembered.
    async _answer(invocation, reply) {
        const sender = invocation.get_sender();
        let pid = this._trusted.get(sender) || 0;
        if (!pid) {
            try {
                pid = await this._host.callerPid(sender);
            } catch (e) {
                pid = 0;
            }
            if (!this.isProgram(pid)) {
                invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                    'Only Brindlewoxcast may call this.');
                return;
            }
            if (this._trusted.size >= BWC_TRUSTED_MAX) this._trusted.clear();
            this._trusted.set(sender, pid);
        }
        let value = null;
        try {
            value = reply(pid);
        } catch (e) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
            return;
        }
        if (value === null) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', 'The caller has no window.');
            return;
        }
        invocation.return_value(value);
    }

    // The host over GNOME Shell's own objects: { Gio, GLib, Meta, global, dir } where dir is this folder.
    // File bytes as text. GNOME 40's GJS has no TextDecoder; its byte-array module does the same there.
    static text(bytes) {
        if (typeof TextDecoder === 'function') return new TextDecoder().decode(bytes);
        return imports.byteArray.toString(bytes);
    }

    static hostFor({Gio, GLib, Meta, global, dir}) {
        return {
            callerPid(sender) {
                return new Promise(resolve => {
                    Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                        'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]),
                        new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 1000, null, (conn, result) => {
                            try {
                                resolve(conn.call_finish(result).deepUnpack()[0]);
                            } catch (e) {
                                resolve(0);
                            }
                        });
                });
            },
            exeOf(pid) {
                try {
                    return GLib.file_read_link(`/proc/${pid}/exe`);
                } catch (e) {
                    return '';
                }
            },
            executables() {
                try {
                    const [ok, bytes] = GLib.file_get_contents(`${dir}/${BWC_EXECUTABLES_FILE}`);
                    return ok ? BwcShell.text(bytes) : '';
                } catch (e) {
                    return '';
                }
            },
            pointer() {
                return global.get_pointer();
            },
            windows() {
                const workspace = global.workspace_manager.get_active_workspace();
                return global.get_window_actors().slice().reverse()
                    .filter(actor => actor.visible)
                    .map(actor => actor.meta_window)
                    .filter(win => win && !win.is_override_redirect() &&
                        (win.is_on_all_workspaces() || win.get_workspace() === workspace));
            },
            isOwnKind(win) {
                const type = win.get_window_type();
                return type === Meta.WindowType.NORMAL || type === Meta.WindowType.UTILITY;
            },
            variant(signature, values) {
                return new GLib.Variant(signature, values);
            },
        };
    }
}
