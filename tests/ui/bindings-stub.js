// A stand-in for the main window's native bindings, so the pages can be driven in a real WebKitGTK view
// before and without the whole program. Each binding records its call, turns the page's arguments into
// the text the window side would see (the JSON array text with brackets and double quotes removed),
// answers with the documents the window side builds, and resolves the page's promise the way the
// web-view layer does: an empty answer resolves with nothing, any other answer is parsed as JSON.
// Tests steer it through window.__bwcStub; window.__bwcStubPreset (set before this script) changes
// the starting state.
(function () {
  "use strict";
  const preset = window.__bwcStubPreset || {};
  const calls = [];

  const DEFAULT_NAME = "Default Tracking Profile";
  const KEY_NAMES = { 1: "Left Mouse", 2: "Right Mouse", 4: "Middle Mouse", 27: "Esc", 32: "Space", 65: "A", 66: "B",
    113: "F2", 117: "F6", 118: "F7", 119: "F8", 120: "F9", 121: "F10" };
  const keyName = (vk) => KEY_NAMES[vk] || ("Key " + vk);
  const defaultsSpammer = () => ({ sh: 0, sm: 0, ss: 0, sms: 100, sbtn: 0, stype: 0, rptMode: 1, rptTimes: 10, locMode: 0,
    ksh: 0, ksm: 0, kss: 0, ksms: 100, ksRptMode: 1, ksRptTimes: 10 });

  const S = {
    settings: Object.assign(defaultsSpammer(), { fixedX: 0, fixedY: 0, tmv: true, tclk: true, tscr: true, tkey: true,
      trel: false, tspd: 1, tloop: false, tloopMs: 500, holdAuto: false, holdKeySpam: false }),
    hk: { rec: 119, play: 118, auto: 117, keyspamhotkey: 120, unlock: 121 },
    targets: [32],
    chord: false,
    recording: false, playing: false, autoClicking: false, keySpamming: false, picking: false,
    reassigning: "",
    canUndo: false,
    evRevs: 0,
    ids: 0,  // profile ids and event keys handed out, as the main process gives them: never twice
    undoBefore: null,
    profiles: [{ name: DEFAULT_NAME, settings: null, events: [] }],
    current: 0,
    rev: 0,
    restore: [],
    app: { alwaysOnTop: false, launchOnStartup: false, startMinimized: false, hotkeysEnabled: true, hotkeyLock: true,
      stopToolsWithMacro: true, disableAnimations: false, siteDesign: true, snapAnimation: true, showWarnings: true,
      seenWarnings: [], minimizedPanels: [], panelOrder: [] },
    unlocked: true,
    theme: "brindlewoxcast",
    customThemes: [],
    // Theme key -> { pieces: { piece name: base64 }, font: base64 }, served by getSkinPiece and getSkinFont.
    skins: {},
    // Binding name -> milliseconds before its promise settles (a slow native side).
    delays: {},
    pendingAlert: "",
    // The status document's notice while the session or the settings cannot be saved.
    saveProblem: "",
    // The status document's word on a session file that could not be loaded at the start.
    sessionNotice: "",
    // The code points a profile name loses on the window side (engine/text_helpers.h, kNameDroppedRanges).
    nameDrops: [[0, 31], [127, 159], [8234, 8238], [8294, 8297]],
    linkMessage: "",
    pendingImport: null,
    nextImport: { outcome: "cancelled" },
    checking: null,
    checkSeq: 0,
    holdCheck: false,
    nextThemeImport: "",
    timelineFails: false,
    popOutFails: false,
    updateMessage: "Update failed: the update is no longer available. Try again later.",
    // The boot page's permission state.
    perm: { accessibility: false, input: false, ready: false, setup: "idle", gnome: "n/a",
      commands: "sudo tee /etc/udev/rules.d/70-brindlewoxcast.rules > /dev/null <<'BWC_RULES'\n" +
        "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\"\nBWC_RULES\n" +
        "sudo modprobe uinput\nsudo udevadm control --reload-rules\n" },
    setupOutcome: "done",
    gnomeInstallResult: true,
    continued: 0,
  };
  // Deep-merge the preset over the defaults.
  (function merge(dst, src) {
    for (const [k, v] of Object.entries(src)) {
      if (v && typeof v === "object" && !Array.isArray(v) && dst[k] && typeof dst[k] === "object" && !Array.isArray(dst[k])) merge(dst[k], v);
      else dst[k] = v;
    }
  })(S, preset);

  // ---- Text helpers, as the window side reads binding arguments ----
  const unwrap = (args) => JSON.stringify(args).replace(/[\[\]"]/g, "");
  const split = (text, d) => {
    if (text === "") return [];
    const parts = text.split(d);
    if (parts.length > 1 && parts[parts.length - 1] === "") parts.pop();
    return parts;
  };
  const fieldNumber = (text, fallback) => {
    const t = text.replace(/^ +/, "");
    const m = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(t);
    if (!m) return fallback;
    if (t.slice(m[0].length).replace(/ +$/, "") !== "") return fallback;
    const v = Number(m[0]);
    return Number.isFinite(v) ? v : fallback;
  };
  const parseIntLoose = (text) => {
    const m = /^\s*([+-]?\d+)/.exec(text);
    if (!m) return null;
    const v = Number(m[1]);
    return v < -2147483648 || v > 2147483647 ? null : v;
  };
  const str = (v) => JSON.stringify(String(v));
  const cur = () => S.profiles[S.current];

  function endCheck(check, outcome) {
    S.checking = null;
    if (window.onMacroImportCheckEnded) window.onMacroImportCheckEnded(check.id);
    if (window.onMacroImportOutcome) window.onMacroImportOutcome(outcome);
  }
  // A profile's id and an event's key, given when first asked for (a test may add profiles and events of its own).
  const idOf = (p) => p.id || (p.id = String(1000 + ++S.ids));
  const keyOf = (e) => e.key || (e.key = ++S.ids);
  // The default profile is the first of its name, as the main process knows it from session.dat.
  const isDefault = (p) => p === S.profiles.find((q) => q.name === DEFAULT_NAME);
  function profilesDoc() {
    return "{\"current\":" + S.current + ",\"rev\":" + S.rev + ",\"currentName\":" + str(cur() ? cur().name : "") +
      ",\"names\":[" + S.profiles.map((p) => str(p.name)).join(",") + "],\"cap\":-1,\"defaultName\":\"" + DEFAULT_NAME +
      "\",\"currentId\":" + str(cur() ? idOf(cur()) : "0") + ",\"currentDefault\":" + (cur() && isDefault(cur())) +
      ",\"ids\":[" + S.profiles.map((p) => str(idOf(p))).join(",") + "]}";
  }
  // An action whose last of `count + 1` items names a profile: null when that is the current one (or no profile
  // is named), else the main process's note.
  function refusedFor(f, count) {
    if (f.length !== count + 1 || f[count] === idOf(cur())) return null;
    return str("Nothing was changed: the current profile is now \u201c" + cur().name + "\u201d, chosen in another " +
      "window. Check that it is the one you mean, then try again.");
  }
  function statusDoc() {
    const restore = "[" + S.restore.map((id) => "\"" + id + "\"").join(",") + "]";
    S.restore = [];
    const b = (v) => (v ? "true" : "false");
    return "{\"state\":\"" + (S.recording ? "Recording" : S.playing ? "Playing" : "Idle") + "\",\"count\":" + cur().events.length +
      ",\"restore\":" + restore + ",\"hkRec\":" + str(keyName(S.hk.rec)) + ",\"hkPlay\":" + str(keyName(S.hk.play)) +
      ",\"hkAuto\":" + str(keyName(S.hk.auto)) + ",\"hkKeySpam\":" + str(keyName(S.hk.keyspamhotkey)) +
      ",\"hkUnlock\":" + str(keyName(S.hk.unlock)) + ",\"lockOn\":" + b(S.app.hotkeyLock) + ",\"unlocked\":" + b(S.unlocked) +
      ",\"keySpamTargets\":[" + S.targets.map((t) => str(keyName(t))).join(",") + "],\"keySpamChord\":" + b(S.chord) +
      ",\"ksCap\":-1,\"reassigning\":\"" + S.reassigning + "\",\"panelHover\":false,\"autoClicking\":" + b(S.autoClicking) +
      ",\"keySpamming\":" + b(S.keySpamming) + ",\"picking\":" + b(S.picking) + ",\"locMode\":" + S.settings.locMode +
      ",\"canUndoContinue\":" + b(S.canUndo) + ",\"siteDesign\":" + b(S.app.siteDesign) + ",\"noAnimations\":" +
      b(S.app.disableAnimations) + ",\"snapAnimation\":" + b(S.app.snapAnimation) + ",\"saveProblem\":" +
      str(S.saveProblem) + ",\"sessionNotice\":" + str(S.sessionNotice) + ",\"nameDrops\":" + JSON.stringify(S.nameDrops) + ",\"profiles\":" + profilesDoc() + "}";
  }
  // Rows from..to-1 of the current profile as the events document writes them; with `keys`, as a page of rows.
  function eventRows(from, to, keys) {
    const ev = cur().events, out = [];
    for (let i = from; i < to && i < ev.length; i++) {
      out.push("{\"id\":" + i + ",\"time\":" + ev[i].time.toFixed(6) + ",\"desc\":\"" + ev[i].desc + "\"" +
        (keys ? ",\"key\":" + keyOf(ev[i]) : "") + "}");
    }
    return out.join(",");
  }
  function eventsDoc() { return "[" + eventRows(0, cur().events.length) + "]"; }
  // The revision of a profile's list, as the main process names it: new for a new list and after each change the
  // stub makes in place.
  function listRev(p) {
    if (p.evRevFor !== p.events) { p.evRevFor = p.events; p.evRev = ++S.evRevs; }
    return String(p.evRev);
  }
  function touched(p) { p.evRevFor = p.events; p.evRev = ++S.evRevs; }
  // An edit's last item names the event it was made on; any other event at that index is refused with the main
  // process's words.
  function staleEdit(f, plain, i) {
    if (f.length === plain) return false;
    const e = cur().events[i];
    return f[plain] !== idOf(cur()) + ":" + (e ? keyOf(e) : 0);
  }
  const LIST_CHANGED = "The event list changed in another window and that event moved or is gone, so nothing was " +
    "changed. The list now shows the events as they are.";
  function appDoc() {
    const a = S.app;
    const arr = (xs) => "[" + xs.map((x) => "\"" + x + "\"").join(",") + "]";
    return JSON.stringify({ alwaysOnTop: a.alwaysOnTop, launchOnStartup: a.launchOnStartup, startMinimized: a.startMinimized,
      hotkeysEnabled: a.hotkeysEnabled, hotkeyLock: a.hotkeyLock, stopToolsWithMacro: a.stopToolsWithMacro,
      disableAnimations: a.disableAnimations, siteDesign: a.siteDesign, performanceMode: !a.siteDesign,
      snapAnimation: a.snapAnimation, showWarnings: a.showWarnings }).slice(0, -1) +
      ",\"seenWarnings\":" + arr(a.seenWarnings) + ",\"minimizedPanels\":" + arr(a.minimizedPanels) +
      ",\"panelOrder\":" + arr(a.panelOrder) + "}";
  }
  const PANELS = ["panel-profile", "panel-spammer", "panel-keyspam", "panel-tracker", "panel-flick", "panel-ui"];
  function stopToolsIfEnabled() {
    if (S.app.stopToolsWithMacro) { S.autoClicking = false; S.keySpamming = false; }
  }
  function applyProfileSettings(p) {
    Object.assign(S.settings, p.settings ? p.settings : defaultsSpammer());
  }
  function snapshot() {
    const keep = {};
    for (const k of Object.keys(defaultsSpammer())) keep[k] = S.settings[k];
    cur().settings = keep;
  }
  function applyInterval(f, keys) {
    keys.forEach((k, i) => {
      const v = Math.min(1000000, Math.max(0, fieldNumber(f[i], S.settings[k])));
      S.settings[k] = i === 3 ? Math.round(v) : Math.trunc(v);
    });
  }
  const count = (v, c) => { const x = fieldNumber(v, c); return x > 1e9 ? 1e9 : x > 0 ? Math.trunc(x) : 0; };

  // ---- The bindings ----
  const H = {
    startSpammer() { S.autoClicking = true; },
    stopSpammer() { S.autoClicking = false; },
    startKeySpam() { if (S.targets.length > 0) S.keySpamming = true; },
    stopKeySpam() { S.keySpamming = false; },
    // Either kind of recording keeps the list it started from for Undo, as the program does.
    // A start names the profile shown, as the main process reads it: only while that one is current.
    startRecording(t) {
      const refused = refusedFor(split(t, ","), 0);
      if (refused) return refused;
      if (!S.recording && !S.playing) { S.undoBefore = cur().events.slice(); S.recording = true; S.canUndo = true; }
    },
    continueRecording(t) {
      const refused = refusedFor(split(t, ","), 0);
      if (refused) return refused;
      if (!S.recording && !S.playing) { S.undoBefore = cur().events.slice(); S.recording = true; S.canUndo = true; S.appending = true; }
    },
    stopRecording() {
      if (!S.recording) return;
      S.recording = false;
      const base = S.appending ? cur().events.slice() : [];
      const t0 = base.length ? base[base.length - 1].time : 0;
      cur().events = base.concat([
        { time: t0 + 0.5, desc: "Abs Move to X:100 Y:200" },
        { time: t0 + 1.0, desc: "Mouse Click at X:100 Y:200" },
        { time: t0 + 1.5, desc: "Keyboard VK: 65 (DOWN)" },
      ]);
      S.appending = false;
      stopToolsIfEnabled();
    },
    undoContinueRecording() { if (S.canUndo && !S.recording) { cur().events = S.undoBefore || []; S.canUndo = false; } },
    startPlayback(t) {
      const refused = refusedFor(split(t, ","), 0);
      if (refused) return refused;
      if (!S.recording && !S.playing) S.playing = true;
    },
    stopPlayback() { if (!S.recording && S.playing) { S.playing = false; stopToolsIfEnabled(); } },
    updateSpammer(t) {
      const f = split(t, ",");
      if (f.length < 9) return;
      const refused = refusedFor(f, 9);
      if (refused) return refused;
      applyInterval(f, ["sh", "sm", "ss", "sms"]);
      S.settings.sbtn = Math.trunc(fieldNumber(f[4], S.settings.sbtn));
      S.settings.stype = Math.trunc(fieldNumber(f[5], S.settings.stype));
      S.settings.rptMode = Math.trunc(fieldNumber(f[6], S.settings.rptMode));
      S.settings.rptTimes = count(f[7], S.settings.rptTimes);
      S.settings.locMode = Math.trunc(fieldNumber(f[8], S.settings.locMode));
      snapshot();
    },
    updateKeySpam(t) {
      const f = split(t, ",");
      if (f.length < 6) return;
      const refused = refusedFor(f, 6);
      if (refused) return refused;
      applyInterval(f, ["ksh", "ksm", "kss", "ksms"]);
      S.settings.ksRptMode = Math.trunc(fieldNumber(f[4], S.settings.ksRptMode));
      S.settings.ksRptTimes = count(f[5], S.settings.ksRptTimes);
      snapshot();
    },
    updateTracker(t) {
      const f = split(t, ",");
      if (f.length < 8) return;
      // A blank switch keeps its value, as every blank number does: a window sends only what its user changed.
      const flip = (k, v) => { if (v.trim() !== "") S.settings[k] = v === "true"; };
      ["tmv", "tclk", "tscr", "tkey", "trel"].forEach((k, i) => flip(k, f[i]));
      const v = fieldNumber(f[5], 0);
      if (v > 0) S.settings.tspd = Math.min(v, 1000);
      flip("tloop", f[6]);
      S.settings.tloopMs = count(f[7], S.settings.tloopMs);
    },
    setHoldMode(t) {
      const i = t.indexOf(",");
      if (i < 0) return;
      const mode = t.slice(0, i), on = t.slice(i + 1) === "1";
      if (mode === "auto") S.settings.holdAuto = on;
      if (mode === "keyspam") S.settings.holdKeySpam = on;
    },
    pickLocation() { S.picking = true; },
    reassignKey(t) { if (["rec", "play", "auto", "keyspamhotkey", "keyspamtarget", "unlock"].includes(t)) S.reassigning = t; },
    removeKeySpamTarget(t) {
      const refused = refusedFor(split(t, ","), 1);
      if (refused) return refused;
      const i = parseIntLoose(t);
      if (i === null || i < 0 || i >= S.targets.length) return;
      S.targets.splice(i, 1);
      if (S.targets.length === 0) S.keySpamming = false;
    },
    setKeySpamChordMode(t) {
      const f = split(t, ",");
      const refused = refusedFor(f, 1);
      if (refused) return refused;
      S.chord = f[0] === "1";
    },
    getTrackerStatus() { return statusDoc(); },
    getSettings() {
      const s = S.settings;
      return JSON.stringify({ sh: s.sh, sm: s.sm, ss: s.ss, sms: s.sms, sbtn: s.sbtn, stype: s.stype, rptMode: s.rptMode,
        rptTimes: s.rptTimes, locMode: s.locMode, fixedX: s.fixedX, fixedY: s.fixedY, tmv: s.tmv, tclk: s.tclk, tscr: s.tscr,
        tkey: s.tkey, trel: s.trel, tspd: s.tspd, tloop: s.tloop, tloopMs: s.tloopMs, ksh: s.ksh, ksm: s.ksm, kss: s.kss,
        ksms: s.ksms, ksRptMode: s.ksRptMode, ksRptTimes: s.ksRptTimes, holdAuto: s.holdAuto, holdKeySpam: s.holdKeySpam,
        profileId: idOf(cur()) });
    },
    getProfiles() { return profilesDoc(); },
    switchProfile(t) {
      if (S.recording) return;
      S.rev++;
      const f = split(t, ",");
      const i = parseIntLoose(f[0] || "");
      if (i === null || i < 0 || i >= S.profiles.length) return;
      if (f.length === 2 && f[1] !== idOf(S.profiles[i])) {
        return str("The list of profiles changed in another window, so no profile was chosen. Choose again.");
      }
      S.current = i;
      applyProfileSettings(cur());
    },
    addProfile(t) {
      if (t === "" || S.recording) return;
      S.rev++;
      S.profiles.push({ name: t, settings: null, events: [] });
      S.current = S.profiles.length - 1;
      snapshot();
    },
    clearProfile(t) {
      if (S.recording) return;
      S.rev++;
      const refused = refusedFor(split(t, ","), 0);
      if (refused) return refused;
      Object.assign(S.settings, defaultsSpammer());
      cur().events = [];
      snapshot();
    },
    deleteProfile(t) {
      if (S.recording) return;
      S.rev++;
      const refused = refusedFor(split(t, ","), 0);
      if (refused) return refused;
      if (isDefault(cur())) { Object.assign(S.settings, defaultsSpammer()); cur().events = []; snapshot(); return; }
      if (S.profiles.length < 2) return;
      S.profiles.splice(S.current, 1);
      if (S.current >= S.profiles.length) S.current = S.profiles.length - 1;
      applyProfileSettings(cur());
    },
    getMacroEvents() { return eventsDoc(); },
    getMacroEventsPage(t) {
      const f = split(t, ",");
      if (f.length !== 2) return;
      const start = Math.trunc(fieldNumber(f[0], -1)), count = Math.min(5000, Math.trunc(fieldNumber(f[1], -1)));
      if (start < 0 || count < 0) return;
      const total = cur().events.length, from = Math.min(start, total);
      return "{\"total\":" + total + ",\"start\":" + from + ",\"rev\":\"" + listRev(cur()) + "\",\"profile\":" +
        str(idOf(cur())) + ",\"events\":[" + eventRows(from, from + count, true) + "]}";
    },
    deleteEvent(t) {
      const f = split(t, ",");
      if (f.length < 1 || f.length > 2) return;
      const v = fieldNumber(f[0], -1);
      if (v < 0 || v > 1e9) return;
      const i = Math.trunc(v);
      if (staleEdit(f, 1, i)) return str(LIST_CHANGED);
      if (i < cur().events.length) { cur().events.splice(i, 1); touched(cur()); }
    },
    updateEventTime(t) {
      const f = split(t, ",");
      if (f.length !== 2 && f.length !== 3) return;
      const i = fieldNumber(f[0], -1), time = fieldNumber(f[1], -1);
      if (i < 0 || i > 1e9 || time < 0) return;
      if (staleEdit(f, 2, Math.trunc(i))) return str(LIST_CHANGED);
      const e = cur().events[Math.trunc(i)];
      if (e) { e.time = time; touched(cur()); }
    },
    optimizeMacro(t) {
      const refused = refusedFor(split(t, ","), 0);
      if (refused) return refused;
      const ev = cur().events;
      cur().events = ev.filter((e, i) => i === 0 || !(e.desc.startsWith("Abs Move") && e.desc === ev[i - 1].desc));
    },
    openTimelineEditor() { return S.timelineFails ? str("Couldn't open the Timeline Editor.") : ""; },
    getAppSettings() { S.mainPageReady = true; return appDoc(); },
    markWarningSeen(t) { if (t !== "" && !S.app.seenWarnings.includes(t)) S.app.seenWarnings.push(t); },
    setAppSetting(t) {
      const f = split(t, ",");
      if (f.length !== 2) return;
      const [k, v] = f, on = v === "1";
      if (k === "performanceMode") S.app.siteDesign = !on;
      else if (k === "hotkeyLock") { S.app.hotkeyLock = on; S.unlocked = true; }
      else if (k.startsWith("min:")) {
        const id = k.slice(4);
        if (!PANELS.includes(id)) return;
        S.app.minimizedPanels = S.app.minimizedPanels.filter((x) => x !== id);
        if (on) S.app.minimizedPanels.push(id);
        S.app.minimizedPanels.sort();
      } else if (k in S.app && typeof S.app[k] === "boolean") S.app[k] = on;
    },
    setPanelOrder(t) {
      const out = [];
      for (const id of split(t, ",")) {
        if (id === "") continue;
        if (!PANELS.includes(id) || out.includes(id)) return;
        out.push(id);
      }
      S.app.panelOrder = out;
    },
    resetHotkeys() { S.hk = { rec: 119, play: 118, auto: 117, keyspamhotkey: 120, unlock: 121 }; },
    // A link that cannot open answers with the window side's sentence.
    openLink() { return S.linkMessage ? str(S.linkMessage) : ""; },
    exportProfile() {},
    // As the program: a chosen file is checked first; the page hears progress, then the end, then the outcome.
    // With holdCheck set the check stays at its first report until cancelled.
    importProfile() {
      if (!S.nextImport || S.nextImport.outcome === "cancelled") return "{\"outcome\":\"cancelled\"}";
      const check = { id: "check" + (++S.checkSeq), outcome: S.nextImport };
      S.checking = check;
      const report = (phase, fraction) => {
        if (window.onMacroImportProgress) window.onMacroImportProgress({ checkId: check.id, name: "big.bwcmacro", phase, fraction });
      };
      setTimeout(() => {
        report("reading", 0.5);
        if (S.holdCheck) return;
        report("checking", 0.5);
        endCheck(check, check.outcome);
      }, 0);
      return JSON.stringify({ outcome: "checking", checkId: check.id });
    },
    cancelMacroImportCheck(t) { if (S.checking && S.checking.id === t) endCheck(S.checking, { outcome: "cancelled" }); },
    confirmMacroImport(t) {
      if (S.pendingImport && S.pendingImport.pendingId === t) {
        S.profiles.push({ name: "Imported", settings: null, events: [] });
        S.current = S.profiles.length - 1;
        S.pendingImport = null;
        const made = { outcome: "imported", name: "Imported", events: 0, mayNotBeMacro: false };
        setTimeout(() => { if (window.onProfileImported) window.onProfileImported(made); }, 0);
      }
    },
    cancelMacroImport(t) { if (S.pendingImport && S.pendingImport.pendingId === t) S.pendingImport = null; },
    getPendingMacroImport() { return S.pendingImport ? JSON.stringify(S.pendingImport) : "{\"outcome\":\"none\"}"; },
    getPendingThemeAlert() { const a = S.pendingAlert; S.pendingAlert = ""; return str(a); },
    getCustomThemes() { return JSON.stringify(S.customThemes); },
    setTheme(t) { S.theme = t; },
    getSharedTheme() { return "\"" + S.theme + "\""; },
    importTheme() { return S.nextThemeImport ? str(S.nextThemeImport) : ""; },
    deleteTheme(t) { S.customThemes = S.customThemes.filter((x) => x.key !== t); if (S.theme === t) S.theme = "brindlewoxcast"; },
    getSkinPiece(t) {
      const parts = t.split("|");
      const skin = parts.length === 2 ? S.skins[parts[0]] : null;
      return str(skin && skin.pieces[parts[1]] || "");
    },
    getSkinFont(t) { return str(S.skins[t] && S.skins[t].font || ""); },
    popOutPanel() { return S.popOutFails ? str("Pop-out panels are unavailable right now - restart Brindlewoxcast.") : ""; },
    prepareTearOff() {},
    disarmTearOff() {},
    expectTearOff() {},
    setTitleBarColors() {},
    setSnapAccent() {},
    lockDragCursor() {},
    unlockDragCursor() {},
    resizeWindow() {},
    beginWindowDrag() {},
    bwcLinuxPaste() { return "\"\""; },
    startUpdate() { return str(S.updateMessage); },
    bwcMacAlert() {},
    bwcMacPermissionStatus() {
      const p = S.perm;
      return "{\"accessibility\":" + p.accessibility + ",\"input\":" + (p.ready || p.input) + ",\"ready\":" + p.ready +
        ",\"setup\":" + str(p.setup) + ",\"commands\":" + str(p.commands) + ",\"gnome\":" + str(p.gnome) + "}";
    },
    bwcMacRequestPermission(t) {
      if (t !== "accessibility" && t !== "input") return;
      if (S.perm.setup === "running") return;
      S.perm.setup = "running";
    },
    bwcLinuxInstallGnomeHelper() {
      if (S.gnomeInstallResult) S.perm.gnome = "installed";
      return S.gnomeInstallResult ? "true" : "false";
    },
    bwcMacOpenSoftwareUpdate() {},
    bwcMacContinue() { if (S.perm.ready) S.continued++; },
  };
  // A pop-out window's binding (the main window has none): the note of a main window that has ended.
  if (typeof S.mainGoneAtLoad === "string") H.mainWindowGone = () => (S.mainGoneAtLoad === "" ? "" : str(S.mainGoneAtLoad));

  for (const [name, fn] of Object.entries(H)) {
    window[name] = function (...args) {
      const text = unwrap(args);
      const call = { name, args: args.map(String), text, at: performance.now(), answered: false };
      calls.push(call);
      const raw = fn(text);
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          // Set in the same task as the answer: the page's own reactions to it run before any later task.
          call.answered = true;
          if (raw === undefined || raw === "") { resolve(); return; }
          try { resolve(JSON.parse(raw)); } catch (e) { reject(e); }
        }, S.delays[name] || 0);
      });
    };
  }

  window.__bwcCalls = calls;
  window.__bwcStub = {
    state: S,
    calls,
    names: () => calls.map((c) => c.name),
    last: (name) => { for (let i = calls.length - 1; i >= 0; i--) if (calls[i].name === name) return calls[i]; return null; },
    count: (name) => calls.filter((c) => c.name === name).length,
    clear: () => { calls.length = 0; },
    // The next key caught for a pending reassignment; "Esc" cancels it.
    pressKey(vk) {
      const word = S.reassigning;
      S.reassigning = "";
      if (!word || vk === 27) return;
      if (word === "keyspamtarget") S.targets.push(vk);
      else S.hk[word] = vk;
    },
    // A pick ends on the window side, which then tells the page, as after every pass of its signal processor.
    pickAt(x, y) {
      S.picking = false;
      S.settings.fixedX = x;
      S.settings.fixedY = y;
      if (window.bwcPage) window.bwcPage.statusChanged();
    },
    finishSetup(outcome) {
      S.perm.setup = outcome;
      if (outcome === "done") { S.perm.accessibility = true; S.perm.input = true; S.perm.ready = true; }
    },
    addEvents(n) {
      for (let i = 0; i < n; i++) cur().events.push({ time: 0.25 * (cur().events.length + 1), desc: "Abs Move to X:" + i + " Y:" + (2 * i) });
      touched(cur());
    },
  };
})();
