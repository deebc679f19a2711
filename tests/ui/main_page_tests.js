// The main page driven through its controls against the bindings stub. Run by harness.py.
// Each case starts from the state the previous ones left; cases that need a clean start reset the stub.

const settle = (t) => t.pollNow();
// A text that names the current profile, as every change of a profile's settings and every profile action does.
const named = (t, text) => text + "," + t.stub().state.profiles[t.stub().state.current].id;
const lastText = (t, name) => {
  const c = t.stub().last(name);
  if (!c) throw new Error(name + " was not called");
  return c.text;
};
const resetTools = (t) => {
  const S = t.stub().state;
  S.recording = S.playing = S.autoClicking = S.keySpamming = S.picking = false;
  S.reassigning = "";
  S.appending = false;
};

bwcTest("the page asks for the application settings once, then collects what was staged", async (t) => {
  await t.until(() => t.stub().count("getTrackerStatus") > 0, "the first status poll");
  const names = t.stub().names();
  t.eq(names.filter((n) => n === "getAppSettings").length, 1, "getAppSettings calls");
  t.ok(names.indexOf("getAppSettings") < names.indexOf("getPendingThemeAlert"), "ready before the pending alert");
  t.ok(names.indexOf("getAppSettings") < names.indexOf("getPendingMacroImport"), "ready before the pending import");
  t.eq(document.body.style.visibility, "visible", "body visibility");
  for (const id of ["panel-profile", "panel-spammer", "panel-keyspam", "panel-tracker", "panel-flick", "panel-ui"]) {
    const p = document.getElementById(id);
    t.ok(p && p.classList.contains("panel") && p.querySelector(".panel-header") && p.querySelector(".panel-btn"), id + " structure");
  }
  t.ok(document.getElementById("theme-select") && document.getElementById("dashboard"), "theme-select and dashboard");
  const launch = document.getElementById("opt-launch-startup");
  t.ok(launch.type === "checkbox" && launch.closest("label"), "launch-at-login checkbox inside a label");
  t.ok(typeof window.Sortable === "function", "the inlined list-sorting script ran");
  t.eq(getComputedStyle(document.body).fontFamily.indexOf("Segoe UI") >= 0, true, "font family");
  await t.shot("main-420x560-top");
});

// A pop-out window whose main window ended while its page was still loading was told to no page: the page asks
// once it has loaded (ui_main_page_orphaned runs this with the stub's pop-out binding saying so).
bwcTest("orphaned: a main window that ended while the page loaded is shown once it has", async (t) => {
  const note = (window.__bwcStubPreset || {}).mainGoneAtLoad || "";
  await t.until(() => t.stub().count("getTrackerStatus") > 0, "the first status poll");
  if (note !== "") {
    await t.until(() => t.$("#main-gone").textContent === note, "the note shown");
    t.eq(t.stub().count("mainWindowGone"), 1, "asked once");
  }
  t.eq(!t.$("#main-gone").classList.contains("hidden") && t.$("#main-gone").textContent !== "", note !== "", "the note is shown");
});

// Every control sends the right binding with the right text.
const CONTROL_CASES = [
  { name: "clicker start", click: "#s-start", binding: "startSpammer", text: "" },
  { name: "quick clicker start", click: "#q-auto", binding: "startSpammer", text: "" },
  { name: "key spammer start", click: "#k-start", binding: "startKeySpam", text: "" },
  // Record, Continue and Play name the profile shown, by its id alone.
  { name: "record", click: "#t-rec", binding: "startRecording", text: "", shown: true },
  { name: "quick record", click: "#q-rec", binding: "startRecording", text: "", shown: true },
  { name: "continue", click: "#t-cont", binding: "continueRecording", text: "", shown: true },
  { name: "pick point", click: "#s-pick", binding: "pickLocation", text: "" },
  { name: "chord mode on", click: "#k-chord-on", binding: "setKeySpamChordMode", text: "1", named: true },
  { name: "chord mode off", click: "#k-chord-off", binding: "setKeySpamChordMode", text: "0", named: true },
  { name: "clicker hold mode", click: "#s-hold", binding: "setHoldMode", text: "auto,1" },
  { name: "spammer hold mode", click: "#k-hold", binding: "setHoldMode", text: "keyspam,1" },
  { name: "reassign record", click: "#panel-tracker [data-reassign=rec]", binding: "reassignKey", text: "rec" },
  { name: "reassign play", click: "#panel-tracker [data-reassign=play]", binding: "reassignKey", text: "play" },
  { name: "reassign clicker", click: "#panel-spammer [data-reassign=auto]", binding: "reassignKey", text: "auto" },
  { name: "reassign spammer", click: "#panel-keyspam [data-reassign=keyspamhotkey]", binding: "reassignKey", text: "keyspamhotkey" },
  { name: "add a target key", click: "#k-add", binding: "reassignKey", text: "keyspamtarget" },
  { name: "reassign unlock", click: "#panel-ui [data-reassign=unlock]", binding: "reassignKey", text: "unlock" },
  { name: "reset hotkeys", click: "#u-reset-hk", binding: "resetHotkeys", text: "" },
  { name: "documentation link", click: "[data-link=docs]", binding: "openLink", text: "docs" },
  { name: "community link", click: "[data-link=discord]", binding: "openLink", text: "discord" },
  { name: "always on top", click: "[data-app=alwaysOnTop]", binding: "setAppSetting", text: "alwaysOnTop,1" },
  { name: "launch at login", click: "#opt-launch-startup", binding: "setAppSetting", text: "launchOnStartup,1" },
  { name: "start minimised", click: "[data-app=startMinimized]", binding: "setAppSetting", text: "startMinimized,1" },
  { name: "hotkeys off", click: "[data-app=hotkeysEnabled]", binding: "setAppSetting", text: "hotkeysEnabled,0" },
  { name: "hotkey lock off", click: "[data-app=hotkeyLock]", binding: "setAppSetting", text: "hotkeyLock,0" },
  { name: "stop tools with macro off", click: "[data-app=stopToolsWithMacro]", binding: "setAppSetting", text: "stopToolsWithMacro,0" },
  { name: "performance mode", click: "[data-app=performanceMode]", binding: "setAppSetting", text: "performanceMode,1" },
  { name: "no animations", click: "[data-app=disableAnimations]", binding: "setAppSetting", text: "disableAnimations,1" },
  { name: "snap effects off", click: "[data-app=snapAnimation]", binding: "setAppSetting", text: "snapAnimation,0" },
  { name: "warnings off", click: "[data-app=showWarnings]", binding: "setAppSetting", text: "showWarnings,0" },
  { name: "minimise a panel", click: "#panel-ui .panel-title", binding: "setAppSetting", text: "min:panel-ui,1" },
  { name: "restore a panel", click: "#panel-ui .panel-title", binding: "setAppSetting", text: "min:panel-ui,0" },
  // The export names the profile shown, by its id alone.
  { name: "export", click: "#p-export", binding: "exportProfile", text: "", shown: true },
  { name: "import", click: "#p-import", binding: "importProfile", text: "" },
  { name: "timeline editor", click: "#ev-timeline", binding: "openTimelineEditor", text: "" },
];
for (const c of CONTROL_CASES) {
  bwcTest("control: " + c.name, async (t) => {
    resetTools(t);
    await settle(t);
    t.stub().clear();
    t.click(c.click);
    await t.until(() => t.stub().last(c.binding), c.binding);
    const shownId = String(t.stub().state.profiles[t.stub().state.current].id);
    t.eq(lastText(t, c.binding), c.named ? named(t, c.text) : c.shown ? shownId : c.text, c.binding + " text");
    resetTools(t);
  });
}

bwcTest("a running tool's button stops it, and the state shows at a glance", async (t) => {
  resetTools(t);
  t.stub().state.autoClicking = true;
  await settle(t);
  t.ok(t.$("#pill-auto").classList.contains("on"), "clicker pill on");
  t.eq(t.$("#s-start").textContent, "Stop", "clicker button");
  t.ok(/running/.test(t.$("#sum-spammer").textContent), "panel summary says running");
  t.click("#s-start");
  await t.until(() => t.stub().last("stopSpammer"), "stopSpammer");
  await t.until(() => t.$("#s-start").textContent === "Start", "button back to Start");
  t.stub().state.keySpamming = true;
  await settle(t);
  t.click("#q-keys");
  await t.until(() => t.stub().last("stopKeySpam"), "stopKeySpam");
  t.stub().state.playing = true;
  t.stub().state.profiles[t.stub().state.current].events.push({ time: 1, desc: "Mouse Scroll Delta: 120" });
  await settle(t);
  t.eq(t.$("#t-play").textContent, "\u25A0 Stop", "play button");
  t.ok(t.$("#t-rec").disabled, "record refused while playing");
  t.click("#t-play");
  await t.until(() => t.stub().last("stopPlayback"), "stopPlayback");
  resetTools(t);
  await settle(t);
});

// The settings in force after each edit, as the comma texts of the three tools. A page sends only the fields its
// user changed, so what is judged is the stub's state after the sends, not one text.
const IN_FORCE = {
  updateSpammer: ["sh", "sm", "ss", "sms", "sbtn", "stype", "rptMode", "rptTimes", "locMode"],
  updateKeySpam: ["ksh", "ksm", "kss", "ksms", "ksRptMode", "ksRptTimes"],
  updateTracker: ["tmv", "tclk", "tscr", "tkey", "trel", "tspd", "tloop", "tloopMs"],
};
const inForce = (t, binding) => IN_FORCE[binding].map((k) => String(t.stub().state.settings[k])).join(",");
const UPDATE_CASES = [
  { name: "clicker interval", edit: [["#s-loc", 0], ["#s-ms", 250]], binding: "updateSpammer", text: "0,0,0,250,0,0,1,10,0" },
  { name: "clicker hours and seconds", edit: [["#s-h", 1], ["#s-s", 30]], binding: "updateSpammer", text: "1,0,30,250,0,0,1,10,0" },
  { name: "right button, double click", edit: [["#s-btn", 1], ["#s-type", 1]], binding: "updateSpammer", text: "1,0,30,250,1,1,1,10,0" },
  { name: "clicker stops after 25", edit: [["#s-rpt", 0], ["#s-times", 25]], binding: "updateSpammer", text: "1,0,30,250,1,1,0,25,0" },
  { name: "fixed point", edit: [["#s-loc", 1]], binding: "updateSpammer", text: "1,0,30,250,1,1,0,25,1", sent: " , , , , , , , ,1" },
  { name: "negative milliseconds keep the value in force", edit: [["#s-ms", -5]], binding: "updateSpammer", text: "1,0,30,250,1,1,0,25,1", restored: ["#s-ms", "250"] },
  { name: "spammer interval", edit: [["#k-m", 2], ["#k-ms", 50]], binding: "updateKeySpam", text: "0,2,0,50,1,10" },
  { name: "spammer repeat count", edit: [["#k-rpt", 0], ["#k-times", 7]], binding: "updateKeySpam", text: "0,2,0,50,0,7" },
  { name: "record without movement", edit: [["#t-mv", false]], binding: "updateTracker", text: "false,true,true,true,false,1,false,500" },
  { name: "speed and loop", edit: [["#t-speed", 2.5], ["#t-loop", true], ["#t-loopms", 1000]], binding: "updateTracker", text: "false,true,true,true,false,2.5,true,1000" },
  { name: "relative movement", edit: [["#t-rel", true]], binding: "updateTracker", text: "false,true,true,true,true,2.5,true,1000", sent: " , , , ,true, , , " },
];
for (const c of UPDATE_CASES) {
  bwcTest("update: " + c.name, async (t) => {
    await t.sleep(200);
    t.stub().clear();
    for (const [sel, v] of c.edit) {
      if (typeof v === "boolean") t.check(sel, v); else t.set(sel, v);
      await t.sleep(30);
    }
    await t.until(() => t.stub().last(c.binding), c.binding);
    await t.until(() => inForce(t, c.binding) === c.text, c.binding + " in force: " + c.text);
    // The recorder's settings are the program's, the clicker's and spammer's the current profile's.
    const sent = c.binding === "updateTracker" ? c.sent : c.sent && named(t, c.sent);
    if (c.sent) t.eq(lastText(t, c.binding), sent, c.binding + " sends only the changed field");
    if (c.restored) await t.until(() => t.$(c.restored[0]).value === c.restored[1], "field shows the value in force");
  });
}

bwcTest("settings read back from the window side fill the fields", async (t) => {
  await t.sleep(300);
  t.eq(t.$("#s-ms").value, "250", "milliseconds field after the refused value");
  t.eq(t.$("#s-fixed-row").classList.contains("hidden"), false, "fixed point row shown");
  t.stub().pickAt(640, -12);
  await settle(t);
  await t.until(() => t.$("#s-fixed").textContent === "X 640, Y -12", "picked point X 640, Y -12");
  await t.shot("main-clicker-edited");
});

bwcTest("seven-digit interval values fit their fields at 420 by 560", async (t) => {
  const ids = ["s-h", "s-m", "s-s", "s-ms", "k-h", "k-m", "k-s", "k-ms"];
  const before = ids.map((id) => t.$("#" + id).value);
  for (const id of ids) t.$("#" + id).value = "1000000";
  for (const id of ids) {
    const el = t.$("#" + id);
    t.ok(el.scrollWidth <= el.clientWidth, id + " shows all seven digits (" + el.scrollWidth + " > " + el.clientWidth + ")");
  }
  for (const box of document.querySelectorAll(".interval")) {
    t.ok(box.getBoundingClientRect().right <= document.documentElement.clientWidth, "the interval row stays in the window");
  }
  await t.shot("main-seven-digits");
  ids.forEach((id, i) => { t.$("#" + id).value = before[i]; });
});

bwcTest("pick shows that it waits for a click", async (t) => {
  t.click("#s-pick");
  await settle(t);
  t.ok(t.$("#s-pick").disabled, "pick disabled while picking");
  t.ok(!t.$("#s-pick-hint").classList.contains("hidden"), "hint shown");
  t.stub().pickAt(10, 20);
  await settle(t);
  await t.until(() => !t.$("#s-pick").disabled, "pick enabled again");
});

bwcTest("reassigning waits for a key and shows the new name", async (t) => {
  const b = t.click("#panel-spammer [data-reassign=auto]");
  await settle(t);
  t.ok(/Press a key/.test(b.textContent), "waiting label");
  t.stub().pressKey(113);
  await settle(t);
  await t.until(() => t.$("#s-hk").textContent === "F2", "new hotkey name");
  t.eq(b.textContent, "Change", "label back");
  t.eq(t.$("#u-hk-auto").textContent, "F2", "settings list too");
  t.click("#u-reset-hk");
  await settle(t);
  await t.until(() => t.$("#s-hk").textContent === "F6", "reset");
});

bwcTest("key-spam targets are added and removed by index", async (t) => {
  t.click("#k-add");
  t.stub().pressKey(65);
  await settle(t);
  await t.until(() => t.$("#k-targets").children.length === 2, "two targets");
  const chips = t.$("#k-targets").querySelectorAll(".chip");
  t.eq(chips[1].firstChild.textContent, "A", "second target");
  chips[0].querySelector("button").click();
  await t.until(() => t.stub().last("removeKeySpamTarget"), "remove");
  t.eq(lastText(t, "removeKeySpamTarget"), named(t, "0"), "index");
  await settle(t);
  t.eq(t.$("#k-targets").textContent.replace(/×/g, ""), "A", "remaining target");
  t.$("#k-targets .chip button").click();
  await settle(t);
  t.ok(t.$("#k-start").disabled && t.$("#q-keys").disabled, "no targets: start disabled");
  t.ok(/Add at least one key/.test(t.$("#k-none").textContent), "says why");
  await t.shot("main-keyspam-no-keys");
  t.stub().state.targets = [32];
  await settle(t);
  t.ok(!t.$("#k-start").disabled, "start enabled with a target");
});

bwcTest("profile controls are refused while recording", async (t) => {
  resetTools(t);
  t.stub().state.profiles[t.stub().state.current].events = [];
  t.click("#t-rec");
  await settle(t);
  t.ok(t.$("#pill-rec").classList.contains("on"), "recording pill");
  for (const sel of ["#p-select", "#p-import", "#p-clear", "#p-delete", "#p-add", "#t-play", "#t-cont", "#ev-optimize"]) {
    t.ok(t.$(sel).disabled, sel + " disabled while recording");
  }
  t.ok(/can't be changed while recording/.test(t.$("#p-note").textContent), "says why");
  await t.shot("main-recording");
  t.click("#t-rec");
  await t.until(() => t.stub().last("stopRecording"), "stopRecording");
  await settle(t);
  t.ok(!t.$("#p-select").disabled, "profiles free again");
  await t.until(() => t.$("#events-list").querySelectorAll(".ev").length === 3, "recorded events listed");
});

bwcTest("undo takes the last recording back, fresh or continued, and says so", async (t) => {
  resetTools(t);
  const S = t.stub().state;
  S.canUndo = false;
  S.profiles[S.current].events = [{ time: 0.5, desc: "Keyboard VK: 66 (DOWN)" }];
  await settle(t);
  t.ok(t.$("#t-undo").disabled, "nothing to undo yet");
  t.eq(t.$("#t-state").textContent, "", "no note");
  const listTop = t.$("#events-list").getBoundingClientRect().top;
  for (const start of ["#t-rec", "#t-cont"]) {
    t.click(start);
    await settle(t);
    t.ok(t.$("#t-undo").disabled, start + ": no undo while recording");
    t.click("#t-rec");
    await settle(t);
    t.ok(!t.$("#t-undo").disabled, start + ": undo offered");
    t.eq(t.$("#t-state").textContent, "Undo takes the last recording back.", start + ": the note says what Undo does");
    t.eq(t.$("#events-list").getBoundingClientRect().top, listTop, start + ": the list stays where it was");
    if (start === "#t-rec") await t.shot("main-undo-offered");
    t.stub().clear();
    t.click("#t-undo");
    await t.until(() => t.stub().last("undoContinueRecording"), start + ": undo sent");
    await settle(t);
    await t.until(() => t.$("#events-list").querySelectorAll(".ev").length === 1, start + ": the one event back");
    t.ok(t.$("#t-undo").disabled && t.$("#t-state").textContent === "", start + ": nothing left to undo");
  }
});

// Shown one profile while another window chose another: Record, Continue and Play start nothing and the window
// that asked says which profile is current now.
for (const start of [{ click: "#t-rec", binding: "startRecording" }, { click: "#t-cont", binding: "continueRecording" },
  { click: "#t-play", binding: "startPlayback" }]) {
  bwcTest("control: " + start.binding + " after another window chose another profile", async (t) => {
    resetTools(t);
    const S = t.stub().state;
    S.profiles[S.current].events = [{ time: 0.5, desc: "Keyboard VK: 66 (DOWN)" }];
    S.profiles.push({ name: "Other one", settings: "", events: [{ time: 0.5, desc: "Keyboard VK: 67 (DOWN)" }] });
    const shown = S.current;
    await settle(t);
    // The other window's switch, not yet polled by this page.
    S.current = S.profiles.length - 1;
    t.stub().clear();
    t.click(start.click);
    await t.until(() => t.stub().last(start.binding), start.binding);
    t.eq(lastText(t, start.binding), String(S.profiles[shown].id), "names the profile shown");
    const note = await t.until(() => Array.from(document.querySelectorAll(".toast span"))
      .find((s) => /current profile is now \u201cOther one\u201d/.test(s.textContent)), "the refusal shown");
    t.ok(note, "note in this window");
    t.ok(!S.recording && !S.playing, "nothing started");
    document.querySelectorAll(".toast").forEach((n) => n.remove());
    S.profiles.pop();
    S.current = shown;
    resetTools(t);
  });
}

bwcTest("profiles: add, switch, clear and delete", async (t) => {
  const add = t.$("#p-add");
  t.ok(add.disabled, "add disabled without a name");
  t.set("#p-name", "  Farming run  ");
  t.ok(!add.disabled, "add enabled");
  t.click("#p-add");
  await t.until(() => t.stub().last("addProfile"), "addProfile");
  t.eq(lastText(t, "addProfile"), "Farming run", "trimmed name");
  await settle(t);
  await t.until(() => t.$("#top-profile").textContent === "Farming run", "new profile current");
  t.eq(t.$("#p-select").options.length, 2, "two profiles");
  t.set("#p-select", 0);
  await t.until(() => t.stub().last("switchProfile"), "switchProfile");
  t.eq(lastText(t, "switchProfile"), "0," + t.stub().state.profiles[0].id, "index and the profile shown there");
  await settle(t);
  t.eq(t.$("#p-delete").textContent, "Reset", "the default profile is reset, not deleted");
  t.stub().clear();
  t.click("#p-clear");
  t.eq(t.stub().count("clearProfile"), 0, "first press only asks");
  t.ok(/Clear all events/.test(t.$("#p-clear").textContent), "asks in place");
  t.click("#p-clear");
  await t.until(() => t.stub().last("clearProfile"), "clearProfile on the second press");
  t.set("#p-select", 1);
  await settle(t);
  t.click("#p-delete");
  t.click("#p-delete");
  await t.until(() => t.stub().last("deleteProfile"), "deleteProfile");
  await settle(t);
  t.eq(t.$("#p-select").options.length, 1, "one profile left");
});

bwcTest("an armed question names its profile and is withdrawn when another window chooses another", async (t) => {
  const S = t.stub().state;
  S.profiles.push({ name: "Alpha", settings: null, events: [] }, { name: "Beta", settings: null, events: [] });
  S.current = 1;
  S.rev++;
  await settle(t);
  await t.until(() => t.$("#top-profile").textContent === "Alpha", "Alpha current");
  // button, its question about Alpha
  const cases = [["#p-delete", "Really delete \u201cAlpha\u201d?"], ["#p-clear", "Clear all events of \u201cAlpha\u201d?"]];
  for (const [id, question] of cases) {
    const label = t.$(id).textContent;
    t.stub().clear();
    t.click(id);
    t.eq(t.$(id).textContent, question, id + ": names the profile");
    if (id === "#p-delete") {
      t.$("#panel-profile").scrollIntoView();
      await t.shot("profile-armed-delete");
    }
    // Another window chooses Beta: the question goes when this page hears of it, and the next press only asks.
    S.current = 2;
    S.rev++;
    window.bwcPage.statusChanged();
    await t.until(() => t.$(id).textContent === label, id + ": the question withdrawn");
    const binding = id === "#p-delete" ? "deleteProfile" : "clearProfile";
    const beta = S.profiles[2].id;
    t.click(id);
    t.eq(t.stub().count(binding), 0, id + ": the press after the withdrawal only asks again");
    t.eq(t.$(id).textContent, question.replace("Alpha", "Beta"), id + ": asks about Beta");
    t.click(id);
    await t.until(() => t.stub().last(binding), id + ": the answer goes out");
    t.eq(lastText(t, binding), beta, id + ": names Beta");
    S.current = 1;
    S.rev++;
    if (id === "#p-delete") S.profiles.splice(2, 0, { name: "Beta", settings: null, events: [] });
    await settle(t);
  }
  S.profiles.splice(1);
  S.current = 0;
  S.rev++;
  await settle(t);
});

bwcTest("a question asked in place is withdrawn after 4 s, and a press then asks again", async (t) => {
  const button = t.$("#p-clear");
  const label = button.textContent;
  t.stub().clear();
  const askedAt = performance.now();
  t.click("#p-clear");
  t.ok(/Clear all events/.test(button.textContent), "asks in place");
  await t.until(() => button.textContent === label, "the question withdrawn");
  // A busy machine only makes the timer late, never early.
  const held = performance.now() - askedAt;
  t.ok(held >= 3950, "withdrawn after " + Math.round(held) + " ms");
  t.click("#p-clear");
  t.eq(t.stub().count("clearProfile"), 0, "a press after the withdrawal only asks again");
  t.ok(/Clear all events/.test(button.textContent), "asks again");
  t.click("#p-clear");
  await t.until(() => t.stub().last("clearProfile"), "clearProfile on the press that answers");
});

// Each refused name, and the hint that names the character that is refused: one a person can see quoted, one
// without a glyph by what it is.
const REFUSED_NAME_CASES = [
  { name: "bracket", value: "a[b]", hint: "A profile name can't contain \u201c[\u201d." },
  { name: "double quote", value: "say \"hi\"", hint: "A profile name can't contain \u201c\"\u201d." },
  { name: "backslash", value: "back\\slash", hint: "A profile name can't contain \u201c\\\u201d." },
  { name: "tab", value: "one\ttwo", hint: "A profile name can't contain a tab." },
  { name: "escape", value: "one\u001btwo", hint: "A profile name can't contain a control character (U+001B)." },
  { name: "delete", value: "one\u007ftwo", hint: "A profile name can't contain a control character (U+007F)." },
  // Invisible characters the window side drops from a name: the status document's nameDrops.
  { name: "next line", value: "one\u0085two", hint: "A profile name can't contain a control character (U+0085)." },
  { name: "right-to-left override", value: "txt.\u202eexe", hint: "A profile name can't contain a control character (U+202E)." },
  { name: "isolate", value: "a\u2066b", hint: "A profile name can't contain a control character (U+2066)." },
];

bwcTest("names the window side would mangle are refused, naming the character", async (t) => {
  for (const c of REFUSED_NAME_CASES) {
    t.set("#p-name", c.value);
    t.ok(t.$("#p-add").disabled, "refused: " + c.name);
    t.eq(t.$("#p-name-hint").textContent, c.hint, "hint for " + c.name);
    if (c.name === "tab") {
      t.$("#p-name-hint").scrollIntoView({ block: "center" });
      await t.inView("#p-name-hint");
      await t.shot("main-name-hint-tab");
    }
  }
  t.set("#p-name", "fine, with a comma");
  t.ok(!t.$("#p-add").disabled, "comma allowed");
  t.set("#p-name", "");
});

bwcTest("outside text is shown as text, never as markup", async (t) => {
  const evil = "<img src=x onerror=alert(1)>";
  const S = t.stub().state;
  S.profiles.push({ name: evil, settings: null, events: [{ time: 0.5, desc: "<b>desc</b>" }] });
  S.current = S.profiles.length - 1;
  S.rev++;
  S.customThemes = [{ key: "t1", name: "<i>Theme</i>", bgMain: "#101010", bgPanel: "#202020", bgHeader: "#303030",
    accent: "#ff0000", accentHover: "#ff4444", text: "#ffffff", font: "x", hasSkin: false }];
  window.onThemeFolderChanged();
  await settle(t);
  await t.until(() => t.$("#top-profile").textContent === evil, "name shown literally");
  t.eq(t.$("#p-select").selectedOptions[0].textContent, evil, "option text");
  t.eq(t.$("#sum-profile").textContent, evil, "panel summary");
  await t.until(() => t.$("#events-list .ev"), "event row");
  t.eq(t.$("#events-list .ev span:last-child").textContent, "<b>desc</b>", "event description");
  window.onThemeDropInstalled(JSON.stringify({ appliedKey: "", rejects: [{ name: "<svg onload=alert(2)>.bwctheme", reason: "<u>bad</u>" }] }));
  await t.until(() => document.querySelector(".toast"), "reject toast");
  t.ok(document.querySelector(".toast span").textContent.indexOf("<svg onload=alert(2)>") === 0, "file name literal");
  t.eq(document.querySelectorAll("img, svg, b, i, u").length, 0, "no element made from outside text");
  t.eq(t.stub().count("bwcMacAlert"), 0, "no script ran");
  t.eq(Array.from(t.$("#theme-select").options).map((o) => o.textContent).includes("<i>Theme</i>"), true, "theme name literal");
  await t.shot("main-text-safety");
});

bwcTest("theme colours that are not plain colours are not applied", async (t) => {
  const S = t.stub().state;
  S.customThemes = [{ key: "evil", name: "Evil", bgMain: "red;background:url(http://x/)", bgPanel: "#222", bgHeader: "#333",
    accent: "#0f0", accentHover: "#0f0", text: "#fff", font: "a}body{display:none", hasSkin: false }];
  window.onThemeFolderChanged();
  await t.until(() => [...t.$("#theme-select").options].some((o) => o.value === "evil"), "the theme listed");
  t.set("#theme-select", "evil");
  await t.until(() => t.stub().last("setTheme"), "setTheme");
  t.eq(lastText(t, "setTheme"), "evil", "theme key");
  const root = document.documentElement.style;
  t.eq(root.getPropertyValue("--bg"), "#0d0e15", "refused background falls back");
  t.eq(root.getPropertyValue("--accent"), "#0f0", "good accent applied");
  t.eq(root.getPropertyValue("--font"), "", "refused font");
  t.eq(lastText(t, "setTitleBarColors"), "#333|#fff", "title bar colours");
  t.set("#theme-select", "brindlewoxcast-light");
  await t.until(() => lastText(t, "setTheme") === "brindlewoxcast-light", "light theme");
  await settle(t);
  await t.shot("main-light-theme");
  t.set("#theme-select", "brindlewoxcast");
  await t.until(() => lastText(t, "setTheme") === "brindlewoxcast", "back to dark");
});

// A fixture skin: real PNG pieces of the exact sizes, drawn on a canvas, and Debian's DejaVu Sans as its font.
const SKIN_SIZES = { "window": [1024, 768], "panel": [256, 256], "panel-header": [256, 78], "modal": [256, 256],
  "modal-header": [256, 78], "button": [192, 64], "button-accent": [192, 64], "button-danger": [192, 64],
  "button-small": [48, 48], "field": [128, 64], "switch": [68, 40], "switch-knob": [28, 28], "radio": [52, 52],
  "scroll-track": [16, 256], "scroll-thumb": [16, 128] };
function skinPiece(name, on) {
  const [w, h] = SKIN_SIZES[name];
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  const g = c.getContext("2d");
  const hue = (name.length * 47 + (on ? 120 : 0)) % 360;
  const grad = g.createLinearGradient(0, 0, w, h);
  grad.addColorStop(0, "hsl(" + hue + ",70%,30%)");
  grad.addColorStop(1, "hsl(" + (hue + 40) + ",70%,18%)");
  g.fillStyle = grad;
  g.fillRect(0, 0, w, h);
  g.strokeStyle = "hsl(" + hue + ",90%," + (on ? 75 : 55) + "%)";
  g.lineWidth = Math.max(2, Math.min(w, h) / 10);
  g.strokeRect(g.lineWidth / 2, g.lineWidth / 2, w - g.lineWidth, h - g.lineWidth);
  return c.toDataURL("image/png").split(",")[1];
}
function fixtureSkin() {
  const pieces = {};
  for (const name of Object.keys(SKIN_SIZES)) {
    pieces[name] = skinPiece(name, false);
    if (name !== "window" && name !== "scroll-track" && !name.endsWith("header") && name !== "panel" && name !== "modal")
      pieces[name + ".on"] = skinPiece(name, true);
  }
  return { pieces, font: window.__bwcFixtureFont || "" };
}
const skinnedTheme = (key, hasSkin) => ({ key, name: key, bgMain: "#101822", bgPanel: "#18222e", bgHeader: "#202c3a",
  accent: "#2f9bff", accentHover: "#5ab0ff", text: "#eef4fa", font: "'Segoe UI', Tahoma, Geneva, Verdana, sans-serif", hasSkin });
const skinFontFaces = () => Array.from(document.fonts).filter((f) => f.family.replace(/"/g, "") === "bwc-skin-font");

bwcTest("a skinned theme dresses the page, and a theme without a skin leaves no trace of it", async (t) => {
  const S = t.stub().state;
  S.skins = { Skinned: fixtureSkin(), Broken: { pieces: { "window": "PHN2Zz4=\")}body{display:none", button: skinPiece("button") }, font: "" } };
  S.customThemes = [skinnedTheme("Skinned", true), skinnedTheme("Plain", false), skinnedTheme("Broken", true)];
  window.onThemeFolderChanged();
  await t.until(() => Array.from(t.$("#theme-select").options).some((o) => o.value === "Skinned"), "skinned theme listed");
  t.set("#theme-select", "Skinned");
  await t.until(() => document.body.classList.contains("skinned"), "skin applied", 20000);
  const button = document.querySelector("#p-import");
  t.ok(getComputedStyle(button).borderImageSource.indexOf("data:image/png;base64,") >= 0, "buttons wear the button piece");
  t.ok(getComputedStyle(document.body).backgroundImage.indexOf("data:image/png;base64,") >= 0, "window piece behind the page");
  t.ok(getComputedStyle(document.querySelector(".panel")).borderImageSource.indexOf("data:image/png") >= 0, "panels nine-sliced");
  const pieceCalls = t.stub().calls.filter((c) => c.name === "getSkinPiece" && c.text.startsWith("Skinned|"));
  t.eq(pieceCalls.length, 24, "one call per piece");
  if (window.__bwcFixtureFont) {
    t.eq(skinFontFaces().length, 1, "skin font added");
    t.eq(skinFontFaces()[0].status, "loaded", "skin font loaded");
    t.ok(/^"?bwc-skin-font"?,/.test(getComputedStyle(document.body).fontFamily), "skin font is the first family");
  }
  await settle(t);
  await t.shot("main-skinned");

  t.set("#theme-select", "Plain");
  await t.until(() => !document.body.classList.contains("skinned"), "skin cleared");
  t.eq(document.getElementById("bwc-skin-style"), null, "skin rules removed");
  t.eq(skinFontFaces().length, 0, "skin font removed");
  t.eq(getComputedStyle(button).borderImageSource, "none", "buttons back to plain");
  t.ok(getComputedStyle(document.body).fontFamily.indexOf("bwc-skin-font") < 0, "font stack back to the theme's");

  // A slow skin is overtaken by a later choice and never lands.
  S.delays = { getSkinPiece: 30 };
  const askedBefore = t.stub().count("getSkinPiece");
  t.set("#theme-select", "Skinned");
  await t.until(() => t.stub().count("getSkinPiece") > askedBefore, "the skin's load begun");
  t.set("#theme-select", "Plain");
  // Judged once every piece the earlier load asked for has come back, each its chance to land.
  await t.answered();
  t.ok(!document.body.classList.contains("skinned"), "the slower earlier load did not win");
  S.delays = {};

  // Only text that is wholly base64 becomes an address.
  t.set("#theme-select", "Broken");
  await t.until(() => document.body.classList.contains("skinned"), "valid pieces of a broken skin applied");
  const css = document.getElementById("bwc-skin-style").textContent;
  t.ok(css.indexOf("display:none") < 0 && css.indexOf("PHN2Zz4") < 0, "the non-base64 piece was dropped");
  t.eq(getComputedStyle(document.body).display, "flex", "page still shown");
  t.set("#theme-select", "brindlewoxcast");
  await t.until(() => !document.body.classList.contains("skinned"), "built-in look clears the skin");
  S.customThemes = [];
  window.onThemeFolderChanged();
});

// Keys that are names of Object's own members: a page that looks themes up in plain objects finds those
// members instead, and the theme can then be neither listed, applied nor deleted.
const OBJECT_MEMBER_KEYS = ["constructor", "toString", "__proto__", "hasOwnProperty", "valueOf"];
const plainTheme = (key, over) => Object.assign({ key, name: key, bgMain: "#123456", bgPanel: "#1a2a3a", bgHeader: "#203040",
  accent: "#2f9bff", accentHover: "#5ab0ff", text: "#eef4fa", font: "'Segoe UI', Tahoma, Geneva, Verdana, sans-serif",
  hasSkin: false }, over || {});
const optionValues = (t) => Array.from(t.$("#theme-select").options).map((o) => o.value);

for (const key of OBJECT_MEMBER_KEYS) {
  bwcTest("a theme keyed " + key + " is listed, applied and deleted", async (t) => {
    const S = t.stub().state;
    S.customThemes = [plainTheme(key, { bgMain: "#123456" })];
    window.onThemeFolderChanged();
    await t.until(() => optionValues(t).includes(key), "listed");
    t.set("#theme-select", key);
    await t.until(() => window.currentThemeKey === key, "applied");
    t.eq(document.documentElement.style.getPropertyValue("--bg"), "#123456", "its colours");
    t.eq(lastText(t, "setTheme"), key, "saved as the shared theme");
    t.ok(!t.$("#u-theme-delete").disabled, "Delete offered");
    t.click("#u-theme-delete");
    await t.until(() => t.$("#u-theme-delete").textContent === "Delete this theme?", "confirmation");
    t.click("#u-theme-delete");
    await t.until(() => t.stub().last("deleteTheme") && t.stub().last("deleteTheme").text === key, "deleteTheme");
    await t.until(() => !optionValues(t).includes(key) && window.currentThemeKey === "brindlewoxcast", "gone, built-in look back");
  });
}

bwcTest("a light theme written in rgb() gets the light colour scheme", async (t) => {
  const S = t.stub().state;
  S.customThemes = [plainTheme("RgbLight", { bgMain: "rgb(240, 242, 246)", bgPanel: "rgb(255,255,255)", bgHeader: "rgb(227,230,240)",
    text: "rgb( 27 , 29 , 42 )", accent: "rgb(91,67,224)" }), plainTheme("RgbDark", { bgMain: "rgb(13,14,21)" })];
  window.onThemeFolderChanged();
  await t.until(() => optionValues(t).includes("RgbLight"), "listed");
  t.set("#theme-select", "RgbLight");
  await t.until(() => window.currentThemeKey === "RgbLight", "applied");
  t.eq(document.documentElement.style.getPropertyValue("color-scheme"), "light", "light scheme");
  t.set("#theme-select", "RgbDark");
  await t.until(() => window.currentThemeKey === "RgbDark", "applied");
  t.eq(document.documentElement.style.getPropertyValue("color-scheme"), "dark", "dark scheme");
  t.set("#theme-select", "brindlewoxcast");
  await t.until(() => window.currentThemeKey === "brindlewoxcast", "back");
});

bwcTest("themes that share a name get labels that tell them apart", async (t) => {
  const S = t.stub().state;
  S.customThemes = [plainTheme("Ocean", { name: "Ocean" }), plainTheme("Ocean (2)", { name: "Ocean" }),
    plainTheme("mine", { name: "Dark" }), plainTheme("Solo", { name: "Only one" })];
  window.onThemeFolderChanged();
  await t.until(() => optionValues(t).includes("Ocean (2)"), "listed");
  const labels = Array.from(t.$("#theme-select").options).map((o) => o.value + "=" + o.textContent);
  t.eq(labels.join("|"), "brindlewoxcast=Dark|brindlewoxcast-light=Light|Ocean=Ocean|Ocean (2)=Ocean (2)|mine=Dark — mine|Solo=Only one",
    "labels");
  S.customThemes = [];
  window.onThemeFolderChanged();
  await t.until(() => !optionValues(t).includes("Ocean"), "cleared");
});

// A skin in light colours, and skins without any ".on" piece.
function lightPiece(name) {
  const [w, h] = SKIN_SIZES[name];
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  const g = c.getContext("2d");
  g.fillStyle = name === "button-accent" ? "#c9e4ff" : name === "button-danger" ? "#ffd6d6" : "#f4f1ea";
  g.fillRect(0, 0, w, h);
  g.strokeStyle = "#b8ad98";
  g.lineWidth = Math.max(2, Math.min(w, h) / 12);
  g.strokeRect(g.lineWidth / 2, g.lineWidth / 2, w - g.lineWidth, h - g.lineWidth);
  return c.toDataURL("image/png").split(",")[1];
}
function skinOf(pieceFn, names) {
  const pieces = {};
  for (const name of names) pieces[name] = pieceFn(name);
  return { pieces, font: "" };
}
const ALL_STEMS = Object.keys(SKIN_SIZES);
const looksOf = (el) => { const c = getComputedStyle(el); return [c.backgroundImage, c.backgroundPosition, c.boxShadow].join(" / "); };
function choiceFixture() {
  const box = document.createElement("div");
  box.id = "choice-fixture";
  box.className = "panel";
  box.style.cssText = "position:fixed;left:8px;bottom:8px;z-index:50;padding:10px;display:flex;gap:14px;align-items:center";
  box.innerHTML = "<input type=checkbox><input type=checkbox checked><input type=radio name=fx><input type=radio name=fx checked>" +
    "<select><option>Drop-down</option></select><button class=primary>Start</button><button class=stop>Stop</button>";
  document.body.appendChild(box);
  return box;
}

const LOOK_CASES = [
  { name: "light skin, no .on pieces", key: "LightSkin", light: true, pieces: ALL_STEMS },
  { name: "dark skin, no .on pieces", key: "DarkNoOn", light: false, pieces: ALL_STEMS },
  { name: "track and radio only", key: "TrackOnly", light: false, pieces: ["switch", "radio", "field", "button-accent"] },
];
for (const c of LOOK_CASES) {
  bwcTest("under a " + c.name + " every state can be told and read", async (t) => {
    const S = t.stub().state;
    S.skins = { [c.key]: skinOf(c.light ? lightPiece : (n) => skinPiece(n, false), c.pieces) };
    S.customThemes = [c.light ? plainTheme(c.key, { bgMain: "#f7f4ee", bgPanel: "#fffdf8", bgHeader: "#ece6da", accent: "#1f6fd1",
      accentHover: "#3a86e0", text: "#23201a", hasSkin: true }) : plainTheme(c.key, { hasSkin: true })];
    window.onThemeFolderChanged();
    await t.until(() => optionValues(t).includes(c.key), "listed");
    t.set("#theme-select", c.key);
    await t.until(() => document.body.classList.contains("skinned"), "skinned", 20000);
    const box = choiceFixture();
    try {
      const [off, on, radioOff, radioOn, select, accent, danger] = box.children;
      t.ok(looksOf(off) !== looksOf(on), "checked and unchecked boxes differ: " + looksOf(on));
      t.ok(looksOf(radioOff) !== looksOf(radioOn), "chosen and free radios differ: " + looksOf(radioOn));
      t.ok(getComputedStyle(select).backgroundImage.indexOf("gradient") >= 0, "the drop-down has its arrow");
      const text = getComputedStyle(document.body).color;
      t.eq(getComputedStyle(accent).color, text, "accent button text in the theme's text colour");
      if (c.pieces.includes("button-danger")) t.eq(getComputedStyle(danger).color, text, "danger button text too");
      t.eq(document.documentElement.style.getPropertyValue("color-scheme"), c.light ? "light" : "dark", "colour scheme");
      await settle(t);
      await t.shot("main-skin-" + c.key);
    } finally {
      box.remove();
    }
    t.set("#theme-select", "brindlewoxcast");
    await t.until(() => !document.body.classList.contains("skinned"), "skin cleared");
  });
}

bwcTest("a risky import asks before it goes in", async (t) => {
  t.stub().state.pendingImport = { outcome: "pending", pendingId: "abc123", level: "danger",
    matches: [{ severity: "DANGER", message: "Opens a terminal and types <script>rm -rf</script>", atSec: 1.5 },
      { severity: "CAUTION", message: "Presses Alt+F4", atSec: 3 }] };
  t.stub().state.nextImport = t.stub().state.pendingImport;
  t.click("#p-import");
  await t.until(() => !t.$("#modal").classList.contains("hidden"), "dialog");
  t.eq(t.$("#modal-list").children.length, 2, "findings");
  t.ok(t.$("#modal-list").textContent.indexOf("<script>rm -rf</script>") >= 0, "finding text literal");
  t.eq(document.activeElement, t.$("#modal-cancel"), "the safe choice has the focus");
  await t.shot("main-import-dialog");
  t.click("#modal-ok");
  await t.until(() => t.stub().last("confirmMacroImport"), "confirm");
  t.eq(lastText(t, "confirmMacroImport"), "abc123", "pending id");
  await t.until(() => Array.from(document.querySelectorAll(".toast span")).some((s) => /^Imported /.test(s.textContent)), "imported message");
  t.stub().state.pendingImport = { outcome: "pending", pendingId: "def", level: "caution", matches: [] };
  window.onPendingMacroImport(t.stub().state.pendingImport);
  await t.until(() => !t.$("#modal").classList.contains("hidden"), "dialog again");
  t.$("#modal").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await t.until(() => t.stub().last("cancelMacroImport"), "Escape cancels");
  t.eq(lastText(t, "cancelMacroImport"), "def", "cancelled id");
  t.stub().state.nextImport = { outcome: "error", message: "Couldn't open that macro file." };
  t.click("#p-import");
  await t.until(() => Array.from(document.querySelectorAll(".toast span")).some((s) => s.textContent === "Couldn't open that macro file."), "error shown");
});

// What the person reads of an import done at once, by either road the window side tells it (the page's own import,
// and a file opened with the program or a held file confirmed).
const IMPORTED_CASES = [
  { name: "events", doc: { outcome: "imported", name: "Farm run (Imported)", events: 3000, mayNotBeMacro: false },
    text: "Imported \u201cFarm run (Imported)\u201d with 3000 events.", error: false },
  { name: "one event", doc: { outcome: "imported", name: "Tap", events: 1, mayNotBeMacro: false },
    text: "Imported \u201cTap\u201d with 1 event.", error: false },
  { name: "another program's file", doc: { outcome: "imported", name: "{ (Imported)", events: 0, mayNotBeMacro: true },
    text: "Imported \u201c{ (Imported)\u201d, but no events found: this may not be a macro file.", error: true },
  { name: "an exported empty profile", doc: { outcome: "imported", name: "Empty", events: 0, mayNotBeMacro: false },
    text: "Imported \u201cEmpty\u201d: it has no events.", error: false },
  // The file it came from, and the lines of it that were not events.
  { name: "with its file", doc: { outcome: "imported", name: "Farm run (Imported)", events: 3000, mayNotBeMacro: false,
    file: "farm.bwcmacro", skipped: 0 },
    text: "Imported \u201cFarm run (Imported)\u201d from farm.bwcmacro with 3000 events.", error: false },
  { name: "lines skipped", doc: { outcome: "imported", name: "Tap", events: 2, mayNotBeMacro: false, file: "tap.bwcmacro",
    skipped: 3 },
    text: "Imported \u201cTap\u201d from tap.bwcmacro with 2 events. 3 lines were skipped: not events.", error: true },
  { name: "one line skipped", doc: { outcome: "imported", name: "Tap", events: 0, mayNotBeMacro: true, file: "tap.bwcmacro",
    skipped: 1 },
    text: "Imported \u201cTap\u201d from tap.bwcmacro, but no events found: this may not be a macro file. 1 line was " +
      "skipped: not events.", error: true },
];

bwcTest("an import names the profile it made and its events", async (t) => {
  for (const c of IMPORTED_CASES) {
    for (const road of ["onMacroImportOutcome", "onProfileImported"]) {
      window[road](c.doc);
      const box = await t.until(() => Array.from(document.querySelectorAll(".toast"))
        .find((b) => b.querySelector("span").textContent === c.text), c.name + " told through " + road);
      t.eq(box.classList.contains("error"), c.error, c.name + " shown as a warning");
      if (c.error && road === "onProfileImported") await t.shot("main-import-not-a-macro");
      box.remove();
    }
  }
});

bwcTest("a link that cannot open says so and gives its address", async (t) => {
  const S = t.stub().state;
  S.linkMessage = "Couldn't open the documentation: no web browser is set up to open links. Its address is " +
    "https://brindlewoxcast.io/docs - paste it into your web browser.";
  t.click("[data-link=docs]");
  const box = await t.until(() => Array.from(document.querySelectorAll(".toast.error"))
    .find((b) => b.querySelector("span").textContent === S.linkMessage), "the message");
  await t.shot("main-link-failed");
  box.remove();
  S.linkMessage = "";
});

bwcTest("a save that fails is shown until one works", async (t) => {
  const S = t.stub().state;
  const notice = () => t.$("#save-notice");
  t.ok(notice().classList.contains("hidden"), "nothing shown while saves work");
  S.saveProblem = "Your changes can't be saved in /home/a/.local/share/Brindlewoxcast: the disk is full. They stay " +
    "while Brindlewoxcast runs and are saved as soon as that works again; quitting before then loses them.";
  window.bwcPage.statusChanged();
  await t.until(() => !notice().classList.contains("hidden") && notice().textContent === S.saveProblem, "the notice");
  // In the page's flow: it pushes the panels down and covers none of them.
  const below = t.$("#nav").getBoundingClientRect();
  t.ok(notice().getBoundingClientRect().bottom <= below.top, "above the panels, not over them");
  await t.shot("main-save-notice");
  // Lasting: later polls leave it, however long.
  await t.pollNow();
  await t.pollNow();
  t.ok(!notice().classList.contains("hidden"), "still shown");
  S.saveProblem = "";
  window.bwcPage.statusChanged();
  await t.until(() => notice().classList.contains("hidden"), "gone with the first save that works");
});

bwcTest("saved profiles that could not be loaded are told until read", async (t) => {
  const S = t.stub().state;
  const notice = () => t.$("#session-notice");
  t.ok(notice().classList.contains("hidden"), "nothing shown after a load that worked");
  S.sessionNotice = "Your saved profiles could not be loaded from /home/a/.local/share/Brindlewoxcast/session.dat: " +
    "you don't have permission to read it (a run as another user, such as with sudo, may have left it that user's). " +
    "Nothing in it was changed: it was kept as /home/a/.local/share/Brindlewoxcast/session.dat.unreadable-1797450000, " +
    "and Brindlewoxcast started with the defaults.";
  window.bwcPage.statusChanged();
  await t.until(() => !notice().classList.contains("hidden") && t.$("#session-notice-text").textContent === S.sessionNotice,
    "the notice");
  t.ok(notice().getBoundingClientRect().bottom <= t.$("#nav").getBoundingClientRect().top, "above the panels");
  await t.shot("main-session-notice");
  await t.pollNow();
  t.ok(!notice().classList.contains("hidden"), "lasting");
  t.click("#session-notice-read");
  await t.until(() => notice().classList.contains("hidden"), "gone once read");
  await t.pollNow();
  t.ok(notice().classList.contains("hidden"), "and stays gone");
  S.sessionNotice = "";
});

bwcTest("a file being checked shows its progress and can be cancelled", async (t) => {
  const S = t.stub().state;
  S.nextImport = { outcome: "imported" };
  S.holdCheck = true;
  t.click("#p-import");
  await t.until(() => !t.$("#import-check").classList.contains("hidden"), "checking shown");
  const row = () => t.$("#import-check .import-row");
  t.eq(row().querySelector(".import-name").textContent, "Reading big.bwcmacro…", "file and phase");
  t.eq(row().querySelector(".import-percent").textContent, "50%", "how far");
  t.eq(row().querySelector("progress").value, 50, "bar");
  // Toasts come and go beside it; the checking line stays.
  for (let i = 0; i < 3; ++i) window.onProfileImported();
  t.ok(!t.$("#import-check").classList.contains("hidden"), "still shown beside toasts");
  await t.shot("main-import-checking");
  row().querySelector("button").click();
  await t.until(() => t.stub().last("cancelMacroImportCheck"), "cancel");
  t.eq(lastText(t, "cancelMacroImportCheck"), "check" + S.checkSeq, "check id");
  await t.until(() => t.$("#import-check").classList.contains("hidden"), "hidden once ended");
  S.holdCheck = false;
  S.nextImport = { outcome: "cancelled" };
});

// Files handed over together: each has its line, the running one with its percent in full however long its
// name, the others waiting, and any of them may be cancelled.
bwcTest("files waiting their turn are listed and each can be cancelled", async (t) => {
  const long = "a macro file with a name far too long for the window it is shown in, recorded on a long day.bwcmacro";
  window.onMacroImportProgress({ checkId: "c1", name: long, phase: "checking", fraction: 0.37 });
  window.onMacroImportProgress({ checkId: "c2", name: "second.bwcmacro", phase: "waiting", fraction: 0 });
  window.onMacroImportProgress({ checkId: "c3", name: "third.bwcmacro", phase: "waiting", fraction: 0 });
  await t.until(() => t.$("#import-check").querySelectorAll(".import-row").length === 3, "three lines");
  const rows = Array.from(t.$("#import-check").querySelectorAll(".import-row"));
  const percent = rows[0].querySelector(".import-percent");
  t.eq(percent.textContent, "37%", "percent");
  const box = rows[0].getBoundingClientRect(), p = percent.getBoundingClientRect();
  t.ok(p.left >= box.left && p.right <= box.right && percent.scrollWidth <= percent.clientWidth + 1, "the percent is shown whole");
  const name = rows[0].querySelector(".import-name");
  t.ok(name.scrollWidth > name.clientWidth, "the long name is the one cut short");
  t.ok(p.right <= document.documentElement.clientWidth, "inside the window");
  t.eq(rows[1].querySelector(".import-name").textContent, "Waiting: second.bwcmacro", "queued file named");
  await t.shot("main-import-queue");
  rows[1].querySelector("button").click();
  await t.until(() => lastText(t, "cancelMacroImportCheck") === "c2", "the waiting one cancelled by its id");
  window.onMacroImportCheckEnded("c2");
  t.eq(t.$("#import-check").querySelectorAll(".import-row").length, 2, "its line gone");
  window.onMacroImportCheckEnded("c1");
  window.onMacroImportCheckEnded("c3");
  await t.until(() => t.$("#import-check").classList.contains("hidden"), "hidden once all ended");
});

// Two held files: two questions, one at a time, each naming its file; each answer goes to its own file's id.
bwcTest("each held file is asked about by name", async (t) => {
  const danger = { severity: "DANGER", message: "Permanently deletes the selection and skips the Recycle Bin.", atSec: 1 };
  window.onPendingMacroImport({ outcome: "pending", pendingId: "id-one", level: "danger", matches: [danger], file: "one.bwcmacro" });
  window.onPendingMacroImport({ outcome: "pending", pendingId: "id-two", level: "caution", matches: [], file: "two \"<b>\".bwcmacro" });
  await t.until(() => !t.$("#modal").classList.contains("hidden"), "first question");
  t.eq(t.$("#modal-file").textContent, "File: one.bwcmacro", "names the first file");
  await t.shot("main-import-question-named");
  t.click("#modal-ok");
  await t.until(() => t.stub().last("confirmMacroImport"), "confirm");
  t.eq(lastText(t, "confirmMacroImport"), "id-one", "the first file's id");
  await t.until(() => !t.$("#modal").classList.contains("hidden") && t.$("#modal-file").textContent !== "File: one.bwcmacro", "second question");
  t.eq(t.$("#modal-file").textContent, "File: two \"<b>\".bwcmacro", "names the second file, as text");
  t.$("#modal").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await t.until(() => t.stub().last("cancelMacroImport"), "declined");
  t.eq(lastText(t, "cancelMacroImport"), "id-two", "the second file's id");
  await t.until(() => t.$("#modal").classList.contains("hidden"), "no more questions");
});

// The first profile current with five events, listed.
async function fiveEventsListed(t) {
  const S = t.stub().state;
  S.current = 0;
  S.profiles[0].events = [];
  t.stub().addEvents(5);
  S.rev++;
  await settle(t);
  await t.until(() => t.$("#events-list").querySelectorAll(".ev").length === 5, "five rows");
  return S;
}

bwcTest("events: select, retime, delete, optimize", async (t) => {
  await fiveEventsListed(t);
  t.$("#events-list").querySelectorAll(".ev")[1].click();
  t.eq(t.$("#ev-sel").textContent, "Event #2", "selection");
  t.eq(t.$("#ev-time").value, "0.5", "time field");
  t.set("#ev-time", "2.75");
  t.click("#ev-apply");
  await t.until(() => t.stub().last("updateEventTime"), "updateEventTime");
  const [retimed, time, named] = lastText(t, "updateEventTime").split(",");
  t.eq(retimed + "," + time, "1,2.75", "index and time");
  t.ok(/^[0-9]+:[0-9]+$/.test(named), "the event it was made on is named: " + named);
  await t.until(() => t.$("#events-list").querySelectorAll(".ev")[1].textContent.indexOf("2.750 s") >= 0, "new time listed");
  t.$("#events-list").focus();
  t.$("#events-list").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
  t.eq(t.$("#ev-sel").textContent, "Event #3", "arrow key moves the selection");
  t.$("#events-list").dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
  await t.until(() => t.stub().last("deleteEvent"), "deleteEvent");
  t.eq(lastText(t, "deleteEvent").split(",")[0], "2", "index");
  await t.until(() => t.$("#events-list").querySelectorAll(".ev").length === 4, "four rows");
  t.click("#ev-optimize");
  await t.until(() => t.stub().last("optimizeMacro"), "optimizeMacro");
  await t.shot("main-events");
});

bwcTest("events: an edit of a list another window changed changes nothing, says so and shows the list", async (t) => {
  const S = await fiveEventsListed(t);
  const rows = () => Array.from(t.$("#events-list").querySelectorAll(".ev"));
  const listed = () => rows().map((r) => r.querySelector(".d").textContent).join("|");
  await t.until(() => !rows().some((r) => r.classList.contains("loading")), "five rows drawn");
  // row, the edit, its binding
  const cases = [
    ["delete", () => { t.$("#events-list").dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true })); }, "deleteEvent"],
    ["retime", () => { t.set("#ev-time", "9.5"); t.click("#ev-apply"); }, "updateEventTime"],
  ];
  for (const [name, edit, binding] of cases) {
    rows()[1].click();
    t.$("#events-list").focus();
    // Another window replaces the list behind this page: same count, other events.
    const other = S.profiles[0].events.map((e, i) => ({ time: e.time, desc: "Key " + name + " " + i }));
    S.profiles[0].events = other;
    t.stub().clear();
    edit();
    await t.until(() => t.stub().last(binding), name + ": " + binding);
    await t.until(() => t.$("#ev-note").textContent.includes("changed in another window"), name + ": the note says so");
    t.eq(S.profiles[0].events.length, 5, name + ": nothing deleted");
    t.ok(S.profiles[0].events.every((e, i) => e.desc === "Key " + name + " " + i && e.time === 0.25 * (i + 1)), name + ": nothing retimed");
    await t.until(() => listed() === other.map((e) => e.desc).join("|"), name + ": the list as it is now is shown");
  }
  // The next edit, on the list now shown, is made, and the note goes.
  rows()[0].click();
  t.$("#events-list").dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
  await t.until(() => rows().length === 4, "the shown list's edit is made");
  t.eq(t.$("#ev-note").textContent, "", "the note is gone");
});

bwcTest("a million events: only the rows in view are drawn, fetched as they scroll in", async (t) => {
  const S = t.stub().state;
  const N = 1000000;
  S.profiles[0].events = [];
  t.stub().addEvents(N);
  S.profiles[0].events[N - 1].desc = "<img src=x onerror=window.__evilRow=1>";
  S.rev++;
  t.stub().clear();
  await settle(t);
  const list = t.$("#events-list");
  const rows = () => Array.from(list.querySelectorAll(".ev"));
  const drawn = (i) => { const r = list.querySelector(".ev[data-index='" + i + "']"); return r && !r.classList.contains("loading") ? r : null; };
  const key = (k) => list.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  const text = (i) => drawn(i).querySelector(".d").textContent;
  await t.until(() => drawn(0), "the first row");
  t.ok(rows().length <= 20, "rows in the document: " + rows().length);
  t.eq(text(0), "Abs Move to X:0 Y:0", "first row");
  // The list's full height is laid out after its first rows: waited for, as a busy machine lays out late.
  await t.until(() => list.scrollHeight > 1000 * list.clientHeight, "the list to scroll over all the events");

  // The middle of the list: its rows are fetched and drawn, and only they.
  list.scrollTop = list.scrollHeight / 2;
  await t.until(() => rows().some((r) => Number(r.dataset.index) > 400000 && !r.classList.contains("loading")), "rows in the middle");
  const mid = rows().find((r) => !r.classList.contains("loading"));
  const m = Number(mid.dataset.index);
  t.eq(mid.querySelector(".d").textContent, "Abs Move to X:" + m + " Y:" + 2 * m, "a middle row shows its own event");
  t.ok(rows().length <= 20, "rows in the document after scrolling: " + rows().length);
  const asked = t.stub().calls.filter((c) => c.name === "getMacroEventsPage").map((c) => c.text.split(",").map(Number));
  t.ok(asked.every(([, count]) => count <= 200), "small requests: " + JSON.stringify(asked));
  t.ok(asked.some(([start]) => start <= m && m < start + 1000), "the middle rows were asked for");
  t.eq(t.stub().count("getMacroEvents"), 0, "the whole list is never fetched");

  // Keyboard: End, Up, Page Down and Home move the selection over the whole list and bring it into view.
  list.focus();
  key("End");
  t.eq(t.$("#ev-sel").textContent, "Event #1000000", "End");
  await t.until(() => drawn(N - 1), "the last row drawn");
  t.eq(text(N - 1), "<img src=x onerror=window.__evilRow=1>", "outside text shown as text");
  t.ok(!list.querySelector("img") && !window.__evilRow, "no element made from it");
  await t.until(() => t.$("#ev-time").value === String(0.25 * N), "the selected event's time");
  key("ArrowUp");
  t.eq(t.$("#ev-sel").textContent, "Event #999999", "Up");
  t.eq(list.getAttribute("aria-activedescendant"), "ev-row-" + (N - 2), "the selected row is the active one");
  key("Home");
  key("PageDown");
  t.ok(/^Event #\d+$/.test(t.$("#ev-sel").textContent) && t.$("#ev-sel").textContent !== "Event #1", "Page Down");
  key("Home");
  t.eq(t.$("#ev-sel").textContent, "Event #1", "Home");
  t.eq(list.scrollTop, 0, "back at the top");

  // An edit in the middle of the list: the row is deleted and the list shows the next event in its place.
  list.scrollTop = list.scrollHeight / 2;
  const middle = () => rows().filter((r) => !r.classList.contains("loading") && Number(r.dataset.index) > 400000);
  await t.until(() => middle().length > 3, "middle rows again");
  const target = middle()[2];
  const d = Number(target.dataset.index);
  target.click();
  t.eq(t.$("#ev-sel").textContent, "Event #" + (d + 1), "clicked row selected");
  const before = performance.now();
  key("Delete");
  await t.until(() => t.stub().last("deleteEvent"), "deleteEvent");
  t.eq(t.stub().last("deleteEvent").text.split(",")[0], String(d), "index deleted");
  await t.until(() => drawn(d) && text(d) === "Abs Move to X:" + (d + 1) + " Y:" + 2 * (d + 1), "the next event moved up");
  t.note("edit to refreshed list against the stub: " + (performance.now() - before).toFixed(1) + " ms");
  t.ok(rows().length <= 20, "rows in the document after the edit: " + rows().length);
  await t.shot("main-events-million");

  S.profiles[0].events = [];
  S.rev++;
  await settle(t);
  await t.until(() => list.querySelector(".empty"), "the empty list");
});

bwcTest("messages from the window side are shown", async (t) => {
  t.stub().state.timelineFails = true;
  t.click("#ev-timeline");
  await t.until(() => Array.from(document.querySelectorAll(".toast span")).some((s) => s.textContent === "Couldn't open the Timeline Editor."), "timeline message");
  t.stub().state.timelineFails = false;
  t.stub().state.popOutFails = true;
  t.click("#panel-keyspam .popout");
  await t.until(() => Array.from(document.querySelectorAll(".toast span")).some((s) => /Pop-out panels are unavailable/.test(s.textContent)), "pop-out message");
  t.ok(!t.$("#panel-keyspam").classList.contains("popped"), "panel stays");
  t.stub().state.popOutFails = false;
});

bwcTest("a popped-out panel leaves and comes back when the window side restores it", async (t) => {
  t.click("#panel-spammer .popout");
  await t.until(() => t.stub().last("popOutPanel"), "popOutPanel");
  t.eq(lastText(t, "popOutPanel"), "Auto clicker|panel-spammer|0|0", "pop-out text");
  await t.until(() => t.$("#panel-spammer").classList.contains("popped"), "hidden in the main window");
  t.eq(getComputedStyle(t.$("#panel-spammer")).display, "none", "not shown");
  t.stub().state.restore = ["panel-spammer"];
  await settle(t);
  await t.until(() => !t.$("#panel-spammer").classList.contains("popped"), "restored");
  window.onPanelTornOff("panel-keyspam");
  t.ok(t.$("#panel-keyspam").classList.contains("popped"), "torn off");
  t.stub().state.restore = ["panel-keyspam"];
  await settle(t);
  await t.until(() => !t.$("#panel-keyspam").classList.contains("popped"), "torn-off panel restored");
});

bwcTest("panels move with Alt+arrow keys and the order is saved", async (t) => {
  const title = t.$("#panel-flick .panel-title");
  title.focus();
  title.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", altKey: true, bubbles: true }));
  await t.until(() => t.stub().last("setPanelOrder"), "setPanelOrder");
  t.eq(lastText(t, "setPanelOrder"), "panel-spammer,panel-flick,panel-keyspam,panel-tracker,panel-profile,panel-ui", "order");
  t.eq(document.activeElement, title, "focus stays on the moved panel");
  title.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", altKey: true, bubbles: true }));
  await t.until(() => lastText(t, "setPanelOrder").indexOf("panel-flick,panel-spammer") === 0, "moved back");
});

bwcTest("a first-time warning shows once and can be dismissed", async (t) => {
  const S = t.stub().state;
  S.app.showWarnings = true;
  document.querySelector("[data-app=showWarnings]").click();
  await t.answered();
  t.set("#s-ms", 5);
  await t.until(() => !t.$("#warn-fast-clicks").classList.contains("hidden"), "warning shown");
  t.click("#warn-fast-clicks button");
  await t.until(() => t.stub().last("markWarningSeen"), "markWarningSeen");
  t.eq(lastText(t, "markWarningSeen"), "fast-clicks", "warning id");
  t.ok(t.$("#warn-fast-clicks").classList.contains("hidden"), "hidden");
  t.set("#s-ms", 100);
});

bwcTest("update announcement offers the install and reports a failure", async (t) => {
  window.onUpdateAvailable("1.0.3", "1.0.2");
  t.ok(!t.$("#update-banner").classList.contains("hidden"), "banner");
  t.ok(/1\.0\.3/.test(t.$("#update-text").textContent), "version");
  await t.shot("main-update-banner");
  t.click("#update-install");
  await t.until(() => /no longer available/.test(t.$("#update-text").textContent), "failure message");
  window.onUpdateProgress(512, 1024);
  t.ok(/50 %/.test(t.$("#update-text").textContent), "progress");
  t.click("#update-later");
  t.ok(t.$("#update-banner").classList.contains("hidden"), "dismissed");
});

bwcTest("update that did not start names it and the version kept, and offers no install", async (t) => {
  window.onUpdateNotStarted("1.0.3", "1.0.2");
  t.ok(!t.$("#update-banner").classList.contains("hidden"), "banner");
  t.ok(/1\.0\.3 could not start, so version 1\.0\.2 is kept/.test(t.$("#update-text").textContent), "versions");
  t.ok(t.$("#update-install").classList.contains("hidden"), "no install offered");
  await t.shot("main-update-not-started");
  t.click("#update-later");
  t.ok(t.$("#update-banner").classList.contains("hidden"), "dismissed");
});

bwcTest("what a start learnt of an earlier update shows one notice after the other, then the offer", async (t) => {
  const banner = () => !t.$("#update-banner").classList.contains("hidden");
  const kept = "While Brindlewoxcast updated itself, someone else renamed the folder /home/u/Apps/.x.update-Ab12Cd, " +
    "which kept the previous version. The new version was left in place. That folder has now been removed. Keep x " +
    "in a folder only you can write, so that no one else can change it.";
  window.onUpdateNotStarted("1.0.3", "1.0.2");
  window.onUpdateKeptFolder(kept);
  // An offer that comes meanwhile writes over neither.
  window.onUpdateAvailable("1.0.4", "1.0.2");
  t.ok(banner(), "banner");
  t.ok(/1\.0\.3 could not start/.test(t.$("#update-text").textContent), "the first notice");
  t.ok(t.$("#update-install").classList.contains("hidden"), "no install offered with a notice");
  t.eq(t.$("#update-later").textContent, "Dismiss", "a notice is dismissed");
  t.click("#update-later");
  t.eq(t.$("#update-text").textContent, kept, "the kept folder's notice, whole");
  await t.shot("main-update-kept-folder");
  t.click("#update-later");
  t.ok(/1\.0\.4 is available/.test(t.$("#update-text").textContent), "then the offer");
  t.ok(!t.$("#update-install").classList.contains("hidden"), "install offered");
  t.eq(t.$("#update-later").textContent, "Later", "an offer is put off");
  t.click("#update-later");
  t.ok(!banner(), "dismissed");
});

bwcTest("real keyboard: Tab reaches the buttons, Enter and Space press them", async (t) => {
  resetTools(t);
  await settle(t);
  t.$("#nav button:last-child").focus();
  t.stub().clear();
  // From the end of the navigation strip, Tab walks into the Quick controls panel: its title, its pop-out
  // button, then the clicker's Start.
  await t.xkey("Tab", "Tab", "Tab");
  // The keys reach the page in their own time.
  await t.until(() => document.activeElement && document.activeElement.id === "q-auto",
    "focus on the clicker button");
  t.ok(getComputedStyle(document.activeElement).outlineStyle !== "none", "focus is visible");
  await t.xkey("Return");
  await t.until(() => t.stub().last("startSpammer"), "Enter starts");
  await settle(t);
  await t.xkey("space");
  await t.until(() => t.stub().last("stopSpammer"), "Space stops");
  resetTools(t);
});

bwcTest("real mouse: a click on Record reaches the binding", async (t) => {
  resetTools(t);
  await settle(t);
  t.stub().clear();
  t.$("#q-rec").scrollIntoView({ block: "center" });
  await t.inView("#q-rec");
  await t.xclick("#q-rec");
  await t.until(() => t.stub().last("startRecording"), "startRecording from a real click");
  resetTools(t);
  await settle(t);
});

bwcTest("while a key is being caught, the page does not act on it", async (t) => {
  t.click("#panel-tracker [data-reassign=rec]");
  await settle(t);
  t.$("#q-auto").focus();
  t.stub().clear();
  await t.xkey("Return");
  await t.sleep(200);
  t.eq(t.stub().count("startSpammer"), 0, "Enter went to the catch, not to the button");
  t.stub().pressKey(27);
  await settle(t);
});

bwcTest("the status poll waits when idle, looks at once when told, and is quick while a tool runs", async (t) => {
  // Gaps between polls, not counts: a busy machine only lengthens gaps. Idle, the window side says when
  // something changed, so the page looks then and otherwise hardly at all; running, the middle gap shows the
  // quick poll (a single early look after an action is no proof).
  const polls = () => t.stub().calls.filter((c) => c.name === "getTrackerStatus").map((c) => c.at);
  const gaps = () => {
    const at = polls();
    return at.slice(1).map((v, i) => v - at[i]);
  };
  resetTools(t);
  await settle(t);
  t.stub().clear();
  await t.sleep(3000);
  t.ok(polls().length <= 1, "idle for 3 s, polls: " + polls().length);
  const before = polls().length;
  const toldAt = performance.now();
  window.bwcPage.statusChanged();
  await t.until(() => polls().length > before, "a poll once told of a change");
  t.ok(polls()[before] - toldAt < 1000, "told, it looked after " + Math.round(polls()[before] - toldAt) + " ms");
  t.stub().state.autoClicking = true;
  await settle(t);
  t.stub().clear();
  await t.until(() => gaps().length >= 6, "polls go on while running");
  const busy = gaps().sort((a, b) => a - b)[Math.floor(gaps().length / 2)];
  t.ok(busy < 450, "middle gap while running: " + Math.round(busy) + " ms");
  resetTools(t);
  await settle(t);
});

bwcTest("screenshots of every panel at the window's size", async (t) => {
  for (const id of ["panel-spammer", "panel-keyspam", "panel-tracker", "panel-profile", "panel-ui"]) {
    t.$("#" + id).scrollIntoView({ block: "start" });
    await t.shot("main-420x560-" + id);
  }
  t.$("#scroller").scrollTop = 0;
});

bwcTest("a larger window lays the panels out side by side", async (t) => {
  await t.resize(980, 720);
  const lefts = new Set(Array.from(document.querySelectorAll(".panel")).map((p) => Math.round(p.getBoundingClientRect().left)));
  t.ok(lefts.size >= 2, "panels in two columns or more");
  await t.shot("main-980x720");
  await t.resize(420, 560);
});

bwcTest("moving the pointer disarms a tear-off only during the 450 ms hold", async (t) => {
  const header = t.$("#panel-keyspam .panel-header");
  const r = header.getBoundingClientRect();
  const at = (type, dx) => header.dispatchEvent(new MouseEvent(type, { button: 0, bubbles: true, clientX: r.left + 40 + dx, clientY: r.top + 5 }));
  t.stub().clear();
  at("mousedown", 0);
  t.ok(/^[^|]*\|panel-keyspam\|\d+\|\d+$/.test(lastText(t, "prepareTearOff")), "armed: " + lastText(t, "prepareTearOff"));
  at("mousemove", 10);
  t.eq(t.stub().count("disarmTearOff"), 1, "moved during the hold");
  document.dispatchEvent(new MouseEvent("mouseup", { button: 0 }));
  t.eq(t.stub().count("disarmTearOff"), 1, "nothing left to disarm");
  t.stub().clear();
  at("mousedown", 0);
  await new Promise((done) => setTimeout(done, 500));
  at("mousemove", 40);
  t.eq(t.stub().count("disarmTearOff"), 0, "the torn-off window follows the pointer now");
  document.dispatchEvent(new MouseEvent("mouseup", { button: 0 }));
  t.eq(t.stub().count("disarmTearOff"), 1, "the release still disarms");
});

bwcTest("real mouse: the pointer on a panel header, and nowhere else, readies a tear-off", async (t) => {
  const cases = [
    { name: "header", sel: "#panel-keyspam .panel-summary", calls: 1 },
    { name: "title in the header", sel: "#panel-tracker .panel-title", calls: 1 },
    { name: "pop-out button in the header", sel: "#panel-ui .popout", calls: 1 },
    { name: "panel body", sel: "#panel-keyspam .panel-body", calls: 0 },
    { name: "navigation", sel: "#nav", calls: 0 },
  ];
  for (const c of cases) {
    await t.xmove("outside");
    t.$(c.sel).scrollIntoView({ block: "center" });
    await t.sleep(100);
    t.stub().clear();
    await t.xmove(c.sel);
    if (c.calls) await t.until(() => t.stub().count("expectTearOff") > 0, c.name + ": expectTearOff");
    else await t.sleep(200);
    t.eq(t.stub().count("expectTearOff"), c.calls, c.name);
    t.eq(t.stub().count("prepareTearOff"), 0, c.name + ": nothing armed without a press");
  }
  await t.xmove("outside");
});

// Last: what a pop-out window's start-up script does to the page.
bwcTest("as a pop-out window the page shows its one panel and sizes the window", async (t) => {
  window.applyTheme("brindlewoxcast");
  for (const p of document.querySelectorAll(".panel")) p.style.display = "none";
  const active = t.$("#panel-spammer");
  active.style.display = "block";
  document.body.style.padding = "0";
  t.$("#dashboard").style.gap = "0";
  window.resizeHostWindow();
  await t.until(() => t.stub().last("resizeWindow"), "resizeWindow");
  t.ok(/^450,\d+$/.test(lastText(t, "resizeWindow")), "size text " + lastText(t, "resizeWindow"));
  t.eq(getComputedStyle(t.$("#topbar")).display, "none", "no top bar");
  await t.resize(450, 400);
  await t.shot("panel-window-spammer");
});

bwcTest("a pop-out window takes docked panels where they were dropped, names them on a header press and lets one go", async (t) => {
  const first = Number(lastText(t, "resizeWindow").split(",")[1]);
  t.stub().clear();
  window.dockPanelsHere(["panel-keyspam", "panel-tracker"], 0);
  const shown = () => Array.from(document.querySelectorAll(".panel")).filter((p) => p.style.display !== "none").map((p) => p.id);
  t.eq(shown().join(","), "panel-keyspam,panel-tracker,panel-spammer", "dropped above the panel it had");
  await t.until(() => t.stub().last("resizeWindow"), "resizeWindow");
  t.ok(Number(lastText(t, "resizeWindow").split(",")[1]) > first, "the window grows: " + lastText(t, "resizeWindow"));
  await t.resize(450, 900);
  await t.shot("panel-window-docked");
  const header = t.$("#panel-tracker .panel-header");
  const r = t.$("#panel-tracker").getBoundingClientRect();
  header.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true, clientX: 100, clientY: r.top + 12 }));
  t.eq(lastText(t, "beginWindowDrag"), "100|" + Math.round(r.top + 12) + "|panel-tracker|12|" + t.$("#panel-tracker").dataset.title,
    "the press gives its point and names its panel");
  window.dockPanelsHere(["panel-bogus", "panel-spammer"], 9999);
  t.eq(shown().join(","), "panel-keyspam,panel-tracker,panel-spammer", "unknown ids are skipped, known ones kept in place");
  window.removePanelFromWindow("panel-tracker");
  window.removePanelFromWindow("panel-keyspam");
  t.eq(shown().join(","), "panel-spammer", "torn-off panels leave");
  t.$("#panel-spammer .panel-header").dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true, clientX: 100, clientY: 10 }));
  t.eq(lastText(t, "beginWindowDrag"), "100|10", "a lone panel moves its window by the press point, without a tear-off");
  window.setCanvasFrame("300,0,450,200");
  t.ok(document.body.classList.contains("canvas-joined"), "joined");
  t.eq(document.body.style.backgroundPosition, "-300px 0px", "placed in the group's canvas");
  t.eq(document.body.style.backgroundSize, "450px 200px", "the anchor's size");
  window.setCanvasFrame("");
  t.ok(!document.body.classList.contains("canvas-joined"), "alone again");
  t.eq(document.body.style.backgroundPosition, "", "own background");
});

// In a pop-out window a press on a title moves the window; WebKit still fires a click at the release. A press
// that travelled more than 4 px on the screen at any moment was a drag, wherever it was released.
const TITLE_PRESS_CASES = [
  { name: "dragged away and released there", moves: [[500, 260]], release: [500, 260], folds: false },
  { name: "dragged 200 px out and back to within 4 px", moves: [[400, 200], [500, 260], [302, 201]], release: [302, 201], folds: false },
  { name: "out and back on one axis", moves: [[300, 205], [300, 200]], release: [300, 200], folds: false },
  { name: "held within 4 px", moves: [[303, 197], [296, 204]], release: [304, 196], folds: true },
  { name: "held still", moves: [], release: [300, 200], folds: true },
];
for (const c of TITLE_PRESS_CASES) {
  bwcTest("pop-out title press: " + c.name, async (t) => {
    const panel = t.$("#panel-spammer");
    const title = t.$("#panel-spammer .panel-title");
    const at = (type, [x, y], detail = 1) =>
      title.dispatchEvent(new MouseEvent(type, { button: 0, buttons: type === "mousedown" || type === "mousemove" ? 1 : 0, bubbles: true, cancelable: true, screenX: x, screenY: y, detail }));
    unfold(panel);
    t.stub().clear();
    at("mousedown", [300, 200]);
    t.ok(t.stub().last("beginWindowDrag"), "the press moves the window");
    for (const m of c.moves) at("mousemove", m);
    at("mouseup", c.release);
    at("click", c.release);
    t.eq(panel.classList.contains("minimized"), c.folds, "folded");
    t.eq(t.stub().count("setAppSetting"), c.folds ? 1 : 0, "fold saved");
    // The next press held still is a click again, whatever the last one was.
    at("mousedown", [500, 260]);
    at("click", [500, 260]);
    t.eq(panel.classList.contains("minimized"), !c.folds, "the next click folds or unfolds");
    // From the keyboard there is no press: a dragged press before it does not swallow it.
    unfold(panel);
    at("mousedown", [300, 200]);
    at("mousemove", [500, 260]);
    title.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 }));
    t.ok(panel.classList.contains("minimized"), "a keyboard click folds");
    unfold(panel);
  });
}

function unfold(p) {
  if (p.classList.contains("minimized")) p.querySelector(".panel-title").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 }));
}
