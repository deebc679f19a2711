// The scripts the KWin back end loads into KWin, exactly as the program writes them (printed by
// kwin_script_dump, named by BWC_KWIN_SCRIPT_DUMP), run under Node against a mock `workspace` in each shape
// of KWin's scripting API: what they report, which windows they skip, and what the action scripts change.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {describe, it} from 'node:test';

const dump = process.env.BWC_KWIN_SCRIPT_DUMP;
assert.ok(dump, 'BWC_KWIN_SCRIPT_DUMP names the script printer');
const scriptText = (...args) => execFileSync(dump, args, {encoding: 'utf8'});
const REPORT = scriptText('report', ':1.42');

function signal() {
    const handlers = [];
    return {connect: fn => handlers.push(fn), emit: (...a) => handlers.forEach(fn => fn(...a)), handlers};
}

function kwinWindow(pid, x, y, width, height, extra = {}) {
    return {
        pid, frameGeometry: {x, y, width, height}, normalWindow: true, utility: false, minimized: false,
        deleted: false, onScreenDisplay: false, onAllDesktops: false, desktops: undefined, desktop: 1,
        frameGeometryChanged: signal(), minimizedChanged: signal(), ...extra,
    };
}

// `shape`: 'stacking' (KWin 6: stackingOrder), 'windowList' (windowList() only) or 'clientList' (KWin 5).
// `list` is bottom-most first, as KWin's stacking order is.
function workspaceOf(list, {shape = 'stacking', cursor = {x: 0, y: 0}, currentDesktop = 1, signals = true} = {}) {
    const ws = {cursorPos: cursor, currentDesktop};
    if (shape === 'stacking') {
        ws.stackingOrder = list;
        ws.windowList = () => { throw new Error('the stacking order is preferred'); };
    } else if (shape === 'windowList') {
        ws.windowList = () => list;
    } else {
        ws.clientList = () => list;
    }
    if (signals) {
        for (const name of ['cursorPosChanged', 'windowAdded', 'clientAdded', 'windowRemoved', 'clientRemoved',
            'windowActivated', 'clientActivated', 'stackingOrderChanged', 'currentDesktopChanged']) {
            ws[name] = signal();
        }
    }
    return ws;
}

// Runs a script; returns the calls it made to the program, as [method, ...arguments].
function run(text, ws) {
    const calls = [];
    const callDBus = (target, objPath, iface, method, ...args) => {
        assert.equal(target, ':1.42');
        assert.equal(objPath, '/io/brindlewoxcast/KWin');
        assert.equal(iface, 'io.brindlewoxcast.KWin1');
        calls.push([method, ...args]);
    };
    new Function('workspace', 'callDBus', text)(ws, callDBus);
    return calls;
}

describe('report script', () => {
    it('sends the pointer and the windows once when it starts, top-most first', () => {
        const bottom = kwinWindow(100, 0, 0, 800, 600);
        const top = kwinWindow(200, 10.4, 20.6, 300.5, 200.2, {normalWindow: false, utility: true});
        const calls = run(REPORT, workspaceOf([bottom, top], {cursor: {x: 12.5, y: -3.6}}));
        assert.deepEqual(calls, [['Pointer', 13, -4], ['Windows', '200,10,21,301,200,1;100,0,0,800,600,1']]);
    });

    const skipCases = [
        {name: 'minimized', extra: {minimized: true}, sent: false},
        {name: 'deleted', extra: {deleted: true}, sent: false},
        {name: 'on-screen display (the effects overlay)', extra: {onScreenDisplay: true}, sent: false},
        {name: 'other desktop by number', extra: {desktop: 2}, sent: false},
        {name: 'on all desktops', extra: {desktop: 2, onAllDesktops: true}, sent: true},
        {name: 'desktops list holding the current one', extra: {desktops: ['d1', 'd2'], desktop: 9}, sent: true},
        {name: 'desktops list without it', extra: {desktops: ['d2'], desktop: 1}, sent: false},
        {name: 'empty desktops list', extra: {desktops: []}, sent: false},
        {name: 'dock (not normal) is sent with 0', extra: {normalWindow: false}, sent: true, normal: 0},
    ];
    for (const c of skipCases) {
        it(`window that is ${c.name}`, () => {
            const w = kwinWindow(7, 1, 2, 3, 4, c.extra);
            const calls = run(REPORT, workspaceOf([w], {currentDesktop: c.extra.desktops ? 'd1' : 1}));
            assert.deepEqual(calls[1], ['Windows', c.sent ? `7,1,2,3,4,${c.normal ?? 1}` : '']);
        });
    }

    // Plasma 5.23 to 5.27: a window has both its desktop number and its list of desktop objects, while
    // currentDesktop is still the number and the current desktop's object is currentVirtualDesktop.
    const d1 = {id: 'd1'}, d2 = {id: 'd2'};
    const plasma5Cases = [
        {name: 'on the current desktop', extra: {desktop: 1, desktops: [d1]}, sent: true},
        {name: 'on another desktop', extra: {desktop: 2, desktops: [d2]}, sent: false},
        {name: 'on two desktops, one current', extra: {desktop: 2, desktops: [d2, d1]}, sent: true},
    ];
    for (const c of plasma5Cases) {
        it(`Plasma 5.27 window ${c.name}`, () => {
            const ws = workspaceOf([kwinWindow(7, 1, 2, 3, 4, c.extra)], {currentDesktop: 1});
            ws.currentVirtualDesktop = d1;
            const calls = run(REPORT, ws);
            assert.deepEqual(calls[1], ['Windows', c.sent ? '7,1,2,3,4,1' : '']);
        });
    }

    it('skips missing entries', () => {
        const calls = run(REPORT, workspaceOf([null, kwinWindow(5, 0, 0, 1, 1), undefined]));
        assert.deepEqual(calls[1], ['Windows', '5,0,0,1,1,1']);
    });

    for (const shape of ['stacking', 'windowList', 'clientList']) {
        it(`reads the window list of a workspace with ${shape}`, () => {
            const calls = run(REPORT, workspaceOf([kwinWindow(1, 0, 0, 5, 5), kwinWindow(2, 0, 0, 5, 5)], {shape}));
            assert.deepEqual(calls[1], ['Windows', '2,0,0,5,5,1;1,0,0,5,5,1']);
        });
    }

    it('follows the pointer and the window changes through the signals', () => {
        const first = kwinWindow(1, 0, 0, 5, 5);
        const list = [first];
        const ws = workspaceOf(list, {cursor: {x: 1, y: 1}});
        const calls = run(REPORT, ws);
        calls.length = 0;

        ws.cursorPos = {x: 40, y: 50};
        ws.cursorPosChanged.emit();
        assert.deepEqual(calls.pop(), ['Pointer', 40, 50]);

        first.frameGeometry = {x: 9, y: 9, width: 5, height: 5};
        first.frameGeometryChanged.emit();
        assert.deepEqual(calls.pop(), ['Windows', '1,9,9,5,5,1']);

        const added = kwinWindow(2, 100, 100, 10, 10);
        list.push(added);
        ws.windowAdded.emit(added);
        assert.deepEqual(calls.pop(), ['Windows', '2,100,100,10,10,1;1,9,9,5,5,1']);
        added.minimized = true;
        added.minimizedChanged.emit();
        assert.deepEqual(calls.pop(), ['Windows', '1,9,9,5,5,1'], 'a window added later is watched too');

        for (const name of ['windowRemoved', 'clientRemoved', 'windowActivated', 'clientActivated',
            'stackingOrderChanged', 'currentDesktopChanged']) {
            ws[name].emit();
            assert.deepEqual(calls.pop(), ['Windows', '1,9,9,5,5,1'], name);
        }
        assert.equal(calls.length, 0);
    });

    it('runs where the scripting API offers no signals', () => {
        const calls = run(REPORT, workspaceOf([kwinWindow(3, 0, 0, 1, 1)], {signals: false, shape: 'clientList'}));
        assert.deepEqual(calls, [['Pointer', 0, 0], ['Windows', '3,0,0,1,1,1']]);
    });

    it('names the bus name it was given and nothing else', () => {
        assert.match(REPORT, /^const target = ':1\.42';$/m);
        assert.match(REPORT, /^const path = '\/io\/brindlewoxcast\/KWin';$/m);
        assert.match(REPORT, /^const iface = 'io\.brindlewoxcast\.KWin1';$/m);
    });
});

describe('action scripts', () => {
    // Windows of this process (4242) and of another (77); the list is what windowList() or clientList() gives.
    function fleet() {
        return [
            kwinWindow(77, 0, 0, 10, 10),
            kwinWindow(4242, 5, 5, 50, 20, {normalWindow: false}),  // a menu of the program
            null,
            kwinWindow(4242, 100, 200, 420, 560),
            kwinWindow(4242, 600, 200, 300, 300),
        ];
    }
    const cases = [
        {name: 'keep above', args: ['above'], check: w => w.keepAbove, want: [undefined, true, undefined, true, true]},
        {name: 'not above', args: ['below'], check: w => w.keepAbove, want: [undefined, false, undefined, false, false]},
        {name: 'no border on normal windows', args: ['noborder'], check: w => w.noBorder,
            want: [undefined, undefined, undefined, true, true]},
        {name: 'move the first normal window only, size kept', args: ['move', '-30', '40'],
            check: w => JSON.stringify(w.frameGeometry),
            want: ['{"x":0,"y":0,"width":10,"height":10}', '{"x":5,"y":5,"width":50,"height":20}', undefined,
                '{"x":-30,"y":40,"width":420,"height":560}', '{"x":600,"y":200,"width":300,"height":300}']},
    ];
    for (const c of cases) {
        for (const shape of ['windowList', 'clientList']) {
            it(`${c.name} (${shape})`, () => {
                const list = fleet();
                const ws = workspaceOf(list, {shape});
                // Action scripts walk the plain window list, never the stacking order.
                ws.stackingOrder = [];
                const calls = run(scriptText('action', '4242', ...c.args), ws);
                assert.deepEqual(calls, []);
                assert.deepEqual(list.map(w => (w ? c.check(w) : undefined)), c.want);
            });
        }
    }
});
