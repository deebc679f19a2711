// The GNOME Shell helper extension under Node, against mocks of the Shell's objects: the caller check (only a
// running copy of the program is answered), the answers of each method, the host over Gio/GLib/Meta/global,
// both entries, and the legacy form the installer makes of shell.js.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {describe, it} from 'node:test';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const extDir = process.env.BWC_GNOME_EXTENSION_DIR || path.resolve(here, '../../../../linux-ui/gnome-extension');
const shellSource = fs.readFileSync(path.join(extDir, 'shell.js'), 'utf8');
// Quotes too are escaped, so a URL can stand inside a quoted import specifier.
const dataUrl = text => 'data:text/javascript,' + encodeURIComponent(text).replace(/'/g, '%27');
const {BwcShell} = await import(dataUrl(shellSource));

const PROGRAM = '/opt/brindlewoxcast/brindlewoxcast';
const BUTTON1 = 1 << 8;

// A Meta.Window stand-in that records what is done to it.
function win(pid, x, y, width, height, {type = 'normal', minimized = false} = {}) {
    const done = [];
    return {
        pid, type, minimized, done,
        get_pid: () => pid,
        get_frame_rect: () => ({x, y, width, height}),
        make_above: () => done.push('above'),
        unmake_above: () => done.push('unabove'),
        move_frame: (user, nx, ny) => done.push(`move ${user} ${nx} ${ny}`),
    };
}

// A host whose callers are `callers` (bus name -> pid) and whose processes run `exes` (pid -> path).
function host({callers = {':1.5': 4242}, exes = {4242: PROGRAM}, listed = PROGRAM + '\n', pointer = [0, 0, 0],
    windows = []} = {}) {
    const h = {
        pidLookups: 0,
        callerPid(sender) {
            h.pidLookups++;
            if (sender === ':1.bad') return Promise.reject(new Error('no such name'));
            return Promise.resolve(callers[sender] || 0);
        },
        exeOf: pid => exes[pid] || '',
        executables: () => listed,
        pointer: () => pointer,
        windows: () => windows,
        isOwnKind: w => w.type === 'normal' || w.type === 'utility',
        variant: (signature, values) => ({signature, values}),
    };
    return h;
}

function invocation(sender = ':1.5') {
    return {
        reply: null, error: null,
        get_sender: () => sender,
        return_value(v) { this.reply = v; },
        return_dbus_error(name, message) { this.error = {name, message}; },
    };
}

const DENIED = 'org.freedesktop.DBus.Error.AccessDenied';

describe('only a running copy of the program is answered', () => {
    const cases = [
        {name: 'listed executable', opts: {}, allowed: true},
        {name: 'replaced while running (deleted ending)', opts: {exes: {4242: PROGRAM + ' (deleted)'}}, allowed: true},
        {name: 'listed among others', opts: {listed: '/usr/bin/other\n' + PROGRAM}, allowed: true},
        {name: 'another program', opts: {exes: {4242: '/usr/bin/python3'}}, allowed: false},
        {name: 'same file name elsewhere', opts: {exes: {4242: '/tmp/x/brindlewoxcast'}}, allowed: false},
        {name: 'pid not found', opts: {callers: {}}, allowed: false},
        {name: 'executable unreadable', opts: {exes: {}}, allowed: false},
        {name: 'nothing listed', opts: {listed: ''}, allowed: false},
        {name: 'relative line never matches', opts: {exes: {4242: 'brindlewoxcast'}, listed: 'brindlewoxcast\n'},
            allowed: false},
        {name: 'path with a trailing space is another path', opts: {listed: PROGRAM + ' \n'}, allowed: false},
    ];
    for (const c of cases) {
        it(c.name, async () => {
            const mine = win(4242, 0, 0, 100, 100);
            const shell = new BwcShell(host({...c.opts, windows: [mine]}));
            const inv = invocation();
            await shell.MoveFrameAsync([10, 20], inv);
            if (c.allowed) {
                assert.equal(inv.error, null);
                assert.deepEqual(mine.done, ['move true 10 20']);
            } else {
                assert.equal(inv.error.name, DENIED);
                assert.equal(inv.reply, null);
                assert.deepEqual(mine.done, [], 'a refused caller moves nothing');
            }
        });
    }

    it('a failing pid lookup is a refusal', async () => {
        const inv = invocation(':1.bad');
        await new BwcShell(host()).GetPointerAsync([], inv);
        assert.equal(inv.error.name, DENIED);
    });

    it('every method checks, reading ones too', async () => {
        const shell = new BwcShell(host({exes: {4242: '/usr/bin/evil'}, windows: [win(4242, 0, 0, 9, 9)]}));
        for (const [method, params] of [['GetPointerAsync', []], ['WindowPidAtAsync', [1, 1]],
            ['SetAboveAsync', [true]], ['GetFrameAsync', []]]) {
            const inv = invocation();
            await shell[method](params, inv);
            assert.equal(inv.error?.name, DENIED, method);
        }
    });

    it('a caller found to be the program is resolved once; a refusal is not remembered', async () => {
        const h = host({listed: ''});
        const shell = new BwcShell(h);
        const first = invocation();
        await shell.GetPointerAsync([], first);
        assert.equal(first.error.name, DENIED);
        h.executables = () => PROGRAM;  // the program listed itself meanwhile
        for (let i = 0; i < 3; i++) {
            const inv = invocation();
            await shell.GetPointerAsync([], inv);
            assert.equal(inv.error, null);
        }
        assert.equal(h.pidLookups, 2);
    });

    it('the version is readable by anyone', () => {
        assert.equal(new BwcShell(host({listed: ''})).Version, 1);
    });
});

describe('answers', () => {
    it('GetPointer: position truncated, bit 0 only for the left button', async () => {
        const cases = [
            {name: 'left held', pointer: [10.7, -3.2, BUTTON1 | 1], want: [10, -3, 1]},
            {name: 'shift only', pointer: [5, 6, 1], want: [5, 6, 0]},
            {name: 'right held', pointer: [5, 6, 1 << 10], want: [5, 6, 0]},
        ];
        for (const c of cases) {
            const inv = invocation();
            await new BwcShell(host({pointer: c.pointer})).GetPointerAsync([], inv);
            assert.deepEqual(inv.reply, {signature: '(iiu)', values: c.want}, c.name);
        }
    });

    it('WindowPidAt: top-most shown window containing the point, right and bottom edges outside', async () => {
        const windows = [win(7, 0, 0, 50, 50, {minimized: true}), win(8, 10, 10, 50, 50), win(9, 0, 0, 200, 200)];
        const shell = new BwcShell(host({windows}));
        const cases = [
            {name: 'over the top window', at: [20, 20], pid: 8},
            {name: 'minimized window skipped', at: [5, 5], pid: 9},
            {name: 'right edge of the top window', at: [60, 20], pid: 9},
            {name: 'bottom edge of the lowest', at: [20, 200], pid: 0},
            {name: 'outside all', at: [-1, 0], pid: 0},
        ];
        for (const c of cases) {
            const inv = invocation();
            await shell.WindowPidAtAsync(c.at, inv);
            assert.deepEqual(inv.reply, {signature: '(i)', values: [c.pid]}, c.name);
        }
    });

    it('window calls act on the caller\'s top-most normal or utility window only', async () => {
        const menu = win(4242, 1, 1, 5, 5, {type: 'popup'});
        const mine = win(4242, 30, 40, 420, 560);
        const other = win(5555, 0, 0, 999, 999);
        const shell = new BwcShell(host({windows: [menu, mine, other]}));
        const cases = [
            {name: 'above on', method: 'SetAboveAsync', params: [true], done: ['above']},
            {name: 'above off', method: 'SetAboveAsync', params: [false], done: ['above', 'unabove']},
            {name: 'move', method: 'MoveFrameAsync', params: [-5, 7], done: ['above', 'unabove', 'move true -5 7']},
        ];
        for (const c of cases) {
            const inv = invocation();
            await shell[c.method](c.params, inv);
            assert.deepEqual(inv.reply, {signature: '()', values: []}, c.name);
            assert.deepEqual(mine.done, c.done, c.name);
        }
        const frame = invocation();
        await shell.GetFrameAsync([], frame);
        assert.deepEqual(frame.reply, {signature: '(iiii)', values: [30, 40, 420, 560]});
        assert.deepEqual(menu.done, []);
        assert.deepEqual(other.done, []);
    });

    it('a caller without a window gets an error, not a silent success', async () => {
        const shell = new BwcShell(host({windows: [win(5555, 0, 0, 9, 9)]}));
        for (const [method, params] of [['SetAboveAsync', [true]], ['MoveFrameAsync', [1, 2]], ['GetFrameAsync', []]]) {
            const inv = invocation();
            await shell[method](params, inv);
            assert.equal(inv.error.name, 'org.freedesktop.DBus.Error.Failed', method);
            assert.equal(inv.reply, null);
        }
    });
});

// Mocks of the GI modules and GNOME Shell's global, recording what the host asks of them.
function shellObjects({pid = 4242, callFails = false, linkFails = false} = {}) {
    const log = [];
    class Variant {
        constructor(signature, values) { this.signature = signature; this.values = values; }
        deepUnpack() { return this.values; }
    }
    const workspace = {name: 'active'};
    const actor = (visible, metaWindow) => ({visible, meta_window: metaWindow});
    const metaWin = (id, {onAll = false, ws = workspace, override = false, type = 0} = {}) => ({
        id, is_on_all_workspaces: () => onAll, get_workspace: () => ws, is_override_redirect: () => override,
        get_window_type: () => type,
    });
    const objects = {
        log,
        Gio: {
            DBusCallFlags: {NONE: 0},
            DBus: {
                session: {
                    call(bus, objPath, iface, method, params, replyType, flags, timeout, cancellable, done) {
                        log.push([bus, objPath, iface, method, params.values, replyType.signature, timeout]);
                        done(this, 'result');
                    },
                    call_finish(result) {
                        if (callFails) throw new Error('The name is not activatable');
                        assert.equal(result, 'result');
                        return new Variant('(u)', [pid]);
                    },
                },
            },
        },
        GLib: {
            Variant,
            VariantType: class { constructor(signature) { this.signature = signature; } },
            file_read_link(p) {
                log.push(['readlink', p]);
                if (linkFails) throw new Error('No such file');
                return PROGRAM;
            },
            file_get_contents(p) {
                log.push(['read', p]);
                return [true, new TextEncoder().encode(PROGRAM + '\n')];
            },
        },
        Meta: {WindowType: {NORMAL: 0, DIALOG: 3, UTILITY: 5, POPUP_MENU: 9}},
        global: {
            get_pointer: () => [1, 2, 3],
            workspace_manager: {get_active_workspace: () => workspace},
            // Bottom-most first, as the Shell lists them.
            get_window_actors: () => [
                actor(true, metaWin('bottom')),
                actor(true, metaWin('other-workspace', {ws: {name: 'second'}})),
                actor(true, metaWin('sticky', {onAll: true, ws: {name: 'second'}})),
                actor(false, metaWin('hidden')),
                actor(true, metaWin('override', {override: true})),
                actor(true, null),
                actor(true, metaWin('top')),
            ],
        },
        dir: '/home/u/.local/share/gnome-shell/extensions/x',
    };
    return objects;
}

describe('host over the Shell\'s objects', () => {
    it('resolves a caller through the bus daemon', async () => {
        const o = shellObjects({pid: 777});
        const h = BwcShell.hostFor(o);
        assert.equal(await h.callerPid(':1.42'), 777);
        assert.deepEqual(o.log[0], ['org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', [':1.42'], '(u)', 1000]);
    });

    it('a failed lookup gives pid 0 and a failed link an empty path', async () => {
        const h = BwcShell.hostFor(shellObjects({callFails: true, linkFails: true}));
        assert.equal(await h.callerPid(':1.42'), 0);
        assert.equal(h.exeOf(12), '');
    });

    it('reads the executable link and the list beside the extension', () => {
        const o = shellObjects();
        const h = BwcShell.hostFor(o);
        assert.equal(h.exeOf(12), PROGRAM);
        assert.equal(h.executables(), PROGRAM + '\n');
        assert.deepEqual(o.log, [['readlink', '/proc/12/exe'], ['read', o.dir + '/bwc-executables']]);
    });

    it('reads the list where GJS has no TextDecoder (GNOME 40) through its byte-array module', () => {
        const saved = globalThis.TextDecoder;
        const converted = [];
        globalThis.imports = {byteArray: {toString: bytes => (converted.push(bytes), Buffer.from(bytes).toString())}};
        try {
            delete globalThis.TextDecoder;
            assert.equal(BwcShell.hostFor(shellObjects()).executables(), PROGRAM + '\n');
            assert.equal(converted.length, 1);
        } finally {
            globalThis.TextDecoder = saved;
            delete globalThis.imports;
        }
    });

    it('lists shown windows of the active workspace top-most first', () => {
        const h = BwcShell.hostFor(shellObjects());
        assert.deepEqual(h.windows().map(w => w.id), ['top', 'sticky', 'bottom']);
    });

    it('normal and utility windows are the program\'s own kind', () => {
        const o = shellObjects();
        const h = BwcShell.hostFor(o);
        const kinds = Object.entries(o.Meta.WindowType).map(([k, type]) => [k, h.isOwnKind({get_window_type: () => type})]);
        assert.deepEqual(kinds, [['NORMAL', true], ['DIALOG', false], ['UTILITY', true], ['POPUP_MENU', false]]);
    });
});

// What the entries do with BwcShell: export on the session bus at the object path when enabled, and unexport.
function exportRecorder() {
    const events = [];
    const Gio = {
        DBus: {session: 'session-bus'},
        DBusExportedObject: {
            wrapJSObject(xml, obj) {
                events.push(['wrap', xml === BwcShell.interfaceXml, obj instanceof Object]);
                return {
                    export: (bus, p) => events.push(['export', bus, p]),
                    unexport: () => events.push(['unexport']),
                };
            },
        },
    };
    return {events, Gio};
}

function legacyShell() {
    // What the installer does for GNOME Shell 44 and older.
    const marker = 'export class BwcShell';
    assert.ok(shellSource.includes(marker));
    return shellSource.replace(marker, 'var BwcShell = class BwcShell');
}

describe('entries', () => {
    it('shell.js has no import and no export but the class, so the legacy form loads', () => {
        const legacy = legacyShell();
        assert.doesNotMatch(legacy, /^\s*(import|export)\b/m);
        const Legacy = new Function(`${legacy}\nreturn BwcShell;`)();
        assert.equal(new Legacy(host()).Version, 1);
        assert.equal(Legacy.objectPath, '/io/brindlewoxcast/Shell');
    });

    it('legacy entry exports the object when enabled and takes it away when disabled', () => {
        const {events, Gio} = exportRecorder();
        const Legacy = new Function(`${legacyShell()}\nreturn BwcShell;`)();
        const imports = {
            gi: {Gio, GLib: {}, Meta: {}},
            misc: {extensionUtils: {getCurrentExtension: () => ({path: '/ext', imports: {shell: {BwcShell: Legacy}}})}},
        };
        const source = fs.readFileSync(path.join(extDir, 'legacy/extension.js'), 'utf8');
        const init = new Function('imports', 'global', `${source}\nreturn init;`)(imports, {});
        const extension = init();
        extension.enable();
        extension.disable();
        assert.deepEqual(events, [['wrap', true, true], ['export', 'session-bus', '/io/brindlewoxcast/Shell'],
            ['unexport']]);
    });

    it('module entry does the same under GNOME Shell 45 and newer', async () => {
        const {events, Gio} = exportRecorder();
        globalThis.bwcTestGio = Gio;
        globalThis.global = {};
        const modules = {
            'gi://Gio': 'export default globalThis.bwcTestGio;',
            'gi://GLib': 'export default {};',
            'gi://Meta': 'export default {};',
            'resource:///org/gnome/shell/extensions/extension.js':
                'export class Extension { constructor(meta) { this.path = meta.path; } }',
            './shell.js': shellSource,
        };
        let source = fs.readFileSync(path.join(extDir, 'esm/extension.js'), 'utf8');
        for (const [specifier, text] of Object.entries(modules)) {
            assert.ok(source.includes(`'${specifier}'`), specifier);
            source = source.replace(`'${specifier}'`, `'${dataUrl(text)}'`);
        }
        const {default: Entry} = await import(dataUrl(source));
        const extension = new Entry({path: '/ext'});
        extension.enable();
        extension.disable();
        assert.equal(events.length, 3);
        assert.deepEqual(events[1], ['export', 'session-bus', '/io/brindlewoxcast/Shell']);
        assert.deepEqual(events[2], ['unexport']);
    });

    it('metadata names the extension folder the program installs into', () => {
        const metadata = JSON.parse(fs.readFileSync(path.join(extDir, 'metadata.json'), 'utf8'));
        assert.equal(metadata.uuid, 'brindlewoxcast@brindlewoxcast.io');
        // Every release from the oldest it is written for to the current one: GNOME Shell enables an extension
        // only for a version it lists.
        const versions = metadata['shell-version'].map(Number);
        assert.deepEqual(versions, Array.from({length: versions.length}, (_, i) => 40 + i));
        assert.ok(versions.at(-1) >= 50, `the newest listed is ${versions.at(-1)}`);
    });
});
