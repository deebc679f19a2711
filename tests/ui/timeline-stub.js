// A stand-in for the timeline editor's native side: the bindings the editor window registers, with the main
// process's export and apply played in memory. Loads and results arrive after a short delay, as the transfer
// files do; tests steer it through window.__tlStub.
(function () {
  "use strict";
  const preset = window.__bwcStubPreset || {};
  const calls = [];
  const S = {
    profile: "Typing <b>&amp;</b>",
    keys: { 65: "A", 66: "B <i>", 160: "Shift" },
    events: [
      [0, 0, 100, 200, 0, 0, 0, 0],
      [3, 0.5, 0, 0, 0, 65, 1, 0],
      [3, 0.75, 0, 0, 0, 65, 0, 0],
      [2, 1, 300, 400, 2, 0, 0, 0],
      [2, 1.25, 300, 400, 4, 0, 0, 0],
      [4, 2, 0, 0, 0, 0, 0, -120],
      [3, 2.5, 0, 0, 0, 66, 1, 0],
      [3, 3, 0, 0, 0, 66, 0, 0],
    ],
    exportNonce: "",
    loadReply: null,      // {nonce, text}
    resultReply: null,    // {nonce, value}
    delayMs: 60,
    answerLoads: true,
    answerSaves: true,
    reachable: true,
    busy: false,          // the main process is playing: saves are refused
    tooLarge: 0,          // a count above the limit makes the export an error document
    saved: [],            // the event lists the main process took
    acks: [],
    dirty: false,
    closed: 0,
    mainAnswers: [],      // the answers to the main window's close question, as "<nonce>:<answer>"
    theme: "brindlewoxcast",
  };
  Object.assign(S, preset);
  if (preset.timeouts) window.__tlTestTimeouts = preset.timeouts;
  const isNonce = (s) => typeof s === "string" && /^[0-9a-fA-F]{1,64}$/.test(s);
  const later = (fn) => setTimeout(fn, S.delayMs);

  function exportDoc() {
    if (S.tooLarge > 1000000) {
      return JSON.stringify({ error: "This macro has " + S.tooLarge + " events - more than the Timeline Editor's limit of 1000000." });
    }
    return JSON.stringify({ profile: S.profile, profileIdx: 1, keys: S.keys, events: S.events });
  }
  function checkSave(doc) {
    if (!doc || !isNonce(doc.nonce) || !isNonce(doc.loadNonce) || !Array.isArray(doc.events)) return "Not saved: The edited macro is missing a field.";
    for (let i = 1; i < doc.events.length; ++i) {
      if (doc.events[i][1] < doc.events[i - 1][1]) return "Not saved: Event " + (i + 1) + ": times are out of order.";
    }
    return "";
  }
  const api = {
    getSharedTheme() { return S.theme; },
    getCustomThemes() { return S.customThemes || []; },
    setTitleBarColors() { return undefined; },
    tlGetStatus() { return {}; },
    tlGetAutomation() { return S.busy; },
    tlRequestLoad(n) {
      if (!isNonce(n)) return undefined;
      if (S.answerLoads) later(() => { S.exportNonce = n; S.loadReply = { nonce: n, text: exportDoc() }; });
      return undefined;
    },
    tlReadLoad(n) {
      if (!S.loadReply || S.loadReply.nonce !== n) return null;
      const text = S.loadReply.text;
      S.loadReply = null;
      return text;
    },
    tlSave(doc) {
      const sent = JSON.stringify([doc]);
      S.lastSaveText = sent;
      const problem = checkSave(doc);
      if (problem) return { ok: false, message: problem };
      if (!S.reachable) return { ok: false, message: "Couldn't reach Brindlewoxcast - is it still running?" };
      if (S.answerSaves) {
        later(() => {
          let value;
          if (doc.loadNonce !== S.exportNonce) value = { ok: false, message: "Not saved: this editor's copy is out of date. Revert to reload the macro." };
          else if (S.busy) value = { ok: false, message: "Not saved: Brindlewoxcast is playing. Stop it first, then save again." };
          else {
            S.events = doc.events.map((e) => e.slice());
            S.saved.push(S.events);
            value = { ok: true, message: "Saved " + doc.events.length + " events to \"" + S.profile + "\"." };
          }
          S.resultReply = { nonce: doc.nonce, value };
        });
      }
      return { ok: true, message: "" };
    },
    tlReadResult(n) {
      if (!S.resultReply || S.resultReply.nonce !== n) return null;
      const v = S.resultReply.value;
      S.resultReply = null;
      return v;
    },
    tlAckAutomation(seq) { S.acks.push(String(seq)); return undefined; },
    tlSetDirty(v) { S.dirty = v === "1"; return undefined; },
    tlAnswerMainClose(n, a) {
      if (isNonce(n) && (a === "keep" || a === "close")) S.mainAnswers.push(n + ":" + a);
      return undefined;
    },
    tlCloseWindow() {
      S.dirty = false;
      S.closed += 1;
      return undefined;
    },
  };
  for (const [name, fn] of Object.entries(api)) {
    window[name] = function (...args) {
      calls.push({ name, args });
      try {
        return Promise.resolve(fn(...args));
      } catch (e) {
        return Promise.reject(e);
      }
    };
  }
  window.__tlStub = { state: S, calls, called: (name) => calls.filter((c) => c.name === name) };
})();
