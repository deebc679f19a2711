// The timeline editor page driven through its controls and keys against the editor stub. Run by harness.py.
// Cases run in order; each one that needs a fresh list reverts (or reloads) first.

const S = () => window.__tlStub.state;
const called = (name) => window.__tlStub.called(name);
const rows = () => Array.from(document.querySelectorAll("#list .row")).filter((r) => r.style.display !== "none")
  .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index));
const cells = (r) => Array.from(r.children).slice(1).map((c) => c.textContent);
const rowAt = (i) => rows().find((r) => Number(r.dataset.index) === i);
const times = () => rows().map((r) => Number(r.children[2].textContent));
const loadedAfter = (before) => (t) => t.until(() => Number(document.body.dataset.loaded || 0) > before, "the list to load");
// Presses Revert and confirms the question when one comes.
async function revert(t) {
  t.click("#revert");
  await t.sleep(50);
  if (document.getElementById("modal-back").classList.contains("shown")) {
    document.querySelector("#modal-buttons button.primary").click();
  }
}
async function reload(t) {
  const before = Number(document.body.dataset.loaded || 0);
  await revert(t);
  await loadedAfter(before)(t);
}
function mouse(target, type, opts) {
  const r = target.getBoundingClientRect();
  target.dispatchEvent(new MouseEvent(type, Object.assign({ bubbles: true, button: 0, clientX: r.left + 4, clientY: r.top + r.height / 2 }, opts || {})));
}
const key = (k, opts) => document.getElementById("list").dispatchEvent(new KeyboardEvent("keydown", Object.assign({ key: k, bubbles: true }, opts || {})));

bwcTest("the list shows every event with its time, type in words, key name and position", async (t) => {
  await t.until(() => document.body.dataset.loaded, "the first load");
  t.eq(rows().length, 8, "rows");
  t.eq(cells(rowAt(0)), ["1", "0.000", "Move to", "", "100, 200"], "move row");
  t.eq(cells(rowAt(1)), ["2", "0.500", "Key down", "A", ""], "key row");
  t.eq(cells(rowAt(3)), ["4", "1.000", "Mouse button", "Left down", "300, 400"], "button row");
  t.eq(cells(rowAt(5)).slice(2, 4), ["Scroll", "Down 1 notch"], "scroll row");
  // Names from the main process are shown as text, never as markup.
  t.eq(rowAt(6).children[4].textContent, "B <i>", "key name as text");
  t.eq(document.querySelector("#list i"), null, "no element made from a key name");
  t.eq(document.getElementById("profile-name").textContent, "— Typing <b>&amp;</b>", "profile name as text");
  t.eq(document.querySelector("header b"), null, "no element made from the profile name");
  t.eq(document.getElementById("count").textContent, "8 events", "count");
  t.ok(!document.getElementById("dirty-mark").classList.contains("shown"), "clean after load");
  await t.shot("timeline-loaded");
});

bwcTest("a new time is taken only where it keeps the events in order, and marks the edits unsaved", async (t) => {
  mouse(rowAt(1), "mousedown");
  t.eq(document.getElementById("time-input").value, "0.500", "time of the selected event");
  t.set("#time-input", "0.9");
  t.click("#time-set");
  t.ok(document.getElementById("time-error").textContent.includes("between 0.000 and 0.750"), "refused out of order");
  t.eq(rowAt(1).children[2].textContent, "0.500", "unchanged");
  t.ok(!S().dirty, "still clean");
  t.set("#time-input", "0,6");
  document.getElementById("time-input").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  t.eq(rowAt(1).children[2].textContent, "0.600", "retimed");
  await t.until(() => S().dirty, "tlSetDirty('1')");
  t.ok(document.getElementById("dirty-mark").classList.contains("shown"), "unsaved mark");
  await t.shot("timeline-edited");
});

bwcTest("several events are deleted at once with the Delete key", async (t) => {
  mouse(rowAt(3), "mousedown");
  mouse(rowAt(4), "mousedown", { ctrlKey: true });
  mouse(rowAt(5), "mousedown", { ctrlKey: true });
  t.eq(document.getElementById("count").textContent, "8 events · 3 selected", "selected count");
  key("Delete");
  t.eq(rows().length, 5, "rows left");
  t.eq(cells(rowAt(3)).slice(2, 4), ["Key down", "B <i>"], "the next event moved up");
});

bwcTest("reordering by keyboard and by drag keeps the times in order", async (t) => {
  await reload(t);
  mouse(rowAt(6), "mousedown");
  key("ArrowUp", { altKey: true });
  key("ArrowUp", { altKey: true });
  t.eq(cells(rowAt(4)).slice(2, 4), ["Key down", "B <i>"], "moved up two places");
  t.eq(rowAt(4).children[2].textContent, "1.250", "took its new neighbours' time");
  const ts = times();
  t.ok(ts.every((v, i) => i === 0 || v >= ts[i - 1]), "times in order after keyboard moves: " + ts);
  // Drag the first event below the third by its grip.
  mouse(rowAt(0).querySelector(".grip"), "mousedown");
  const target = rowAt(3);
  const r = target.getBoundingClientRect();
  document.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: r.left + 30, clientY: r.top + 1 }));
  await t.sleep(80);
  document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, clientX: r.left + 30, clientY: r.top + 1 }));
  t.eq(cells(rowAt(2)).slice(2, 5), ["Move to", "", "100, 200"], "dragged into place");
  const after = times();
  t.ok(after.every((v, i) => i === 0 || v >= after[i - 1]), "times in order after the drag: " + after);
  t.ok(S().dirty, "dirty");
});

bwcTest("save hands the events over as an object and shows the outcome", async (t) => {
  const shown = rows().map(cells);
  t.click("#save");
  await t.until(() => document.getElementById("outcome").textContent.startsWith("Saved"), "the outcome");
  t.eq(document.getElementById("outcome").textContent, "Saved 8 events to \"Typing <b>&amp;</b>\".", "outcome text");
  t.ok(S().lastSaveText.startsWith("[{\"nonce\":\""), "one object in the argument list");
  t.eq(S().saved.length, 1, "the main side took one save");
  t.eq(S().saved[0].map((e) => e[1]), times(), "the saved times are the shown times");
  t.eq(rows().map(cells), shown, "the list stays as it was");
  t.ok(!S().dirty && !document.getElementById("dirty-mark").classList.contains("shown"), "clean after saving");
  await t.shot("timeline-saved");
});

bwcTest("a save the main program refuses shows its reason and keeps the edits", async (t) => {
  mouse(rowAt(0), "mousedown");
  key("Delete");
  S().busy = true;
  t.click("#save");
  await t.until(() => document.getElementById("outcome").className === "error", "the refusal");
  t.eq(document.getElementById("outcome").textContent, "Not saved: Brindlewoxcast is playing. Stop it first, then save again.", "refusal");
  t.ok(S().dirty, "edits still unsaved");
  t.eq(rows().length, 7, "edits kept");
  await t.shot("timeline-refused");
  S().busy = false;
  S().reachable = false;
  t.click("#save");
  await t.until(() => document.getElementById("outcome").textContent.startsWith("Couldn't reach"), "the unreachable text");
  S().reachable = true;
});

bwcTest("a busy state shows the banner and every state is acknowledged", async (t) => {
  const from = S().acks.length;
  window.onTimelineAutomation(true, "7");
  t.ok(document.getElementById("busy-banner").classList.contains("shown"), "banner");
  await t.until(() => S().acks.length === from + 1, "ack of 7");
  t.eq(S().acks[from], "7", "acknowledged number");
  await t.shot("timeline-busy");
  window.onTimelineAutomation(false, "8");
  await t.until(() => S().acks.length === from + 2, "ack of 8");
  t.ok(!document.getElementById("busy-banner").classList.contains("shown"), "banner gone");
});

bwcTest("revert asks first while edits are unsaved", async (t) => {
  t.ok(S().dirty, "dirty from the refused save");
  t.click("#revert");
  await t.until(() => document.getElementById("modal-back").classList.contains("shown"), "the question");
  t.eq(document.getElementById("modal-text").textContent, "Throw away your unsaved edits and load the macro again?", "question");
  Array.from(document.querySelectorAll("#modal-buttons button")).find((b) => b.textContent === "Keep editing").click();
  await t.sleep(100);
  t.eq(rows().length, 7, "edits kept");
  t.ok(S().dirty, "still dirty");
  await reload(t);
  t.eq(rows().length, 8, "the saved macro again");
  t.ok(!S().dirty, "clean after revert");
});

bwcTest("closing with unsaved edits asks, and only discarding closes", async (t) => {
  mouse(rowAt(0), "mousedown");
  key("Delete");
  window.onTimelineCloseRequested();
  await t.until(() => document.getElementById("modal-back").classList.contains("shown"), "the close question");
  await t.shot("timeline-close-prompt");
  t.xkey("Escape");
  await t.until(() => !document.getElementById("modal-back").classList.contains("shown"), "the question closed");
  t.eq(S().closed, 0, "kept open");
  window.onTimelineCloseRequested();
  await t.until(() => document.getElementById("modal-back").classList.contains("shown"), "asked again");
  Array.from(document.querySelectorAll("#modal-buttons button")).find((b) => b.textContent === "Discard and close").click();
  await t.until(() => S().closed === 1, "tlCloseWindow");
});

bwcTest("the program's close asks here, and it closes only once the edits are settled", async (t) => {
  await reload(t);
  S().closed = 0;
  const question = () => document.getElementById("modal-back").classList.contains("shown") &&
    document.getElementById("modal-text").textContent === "Brindlewoxcast is closing, and your edits here are not saved.";
  const choose = (label) => Array.from(document.querySelectorAll("#modal-buttons button")).find((b) => b.textContent === label).click();
  mouse(rowAt(0), "mousedown");
  key("Delete");
  t.ok(S().dirty, "an unsaved edit");
  window.onTimelineMainClosing("ab12");
  await t.until(question, "the question");
  await t.shot("timeline-main-closing");
  choose("Keep editing");
  await t.until(() => S().mainAnswers.length === 1, "the answer");
  t.eq(S().mainAnswers, ["ab12:keep"], "kept editing: the program stays");
  t.ok(S().dirty && S().closed === 0, "the edits and the editor stay");

  // A question on screen gives way to the program's; a save the program refuses keeps both open.
  t.click("#revert");
  await t.until(() => document.getElementById("modal-back").classList.contains("shown"), "the revert question");
  window.onTimelineMainClosing("cd34");
  await t.until(question, "the program's question in its place");
  S().busy = true;
  choose("Save and quit");
  await t.until(() => S().mainAnswers.length === 2, "the answer after the save");
  t.eq(S().mainAnswers[1], "cd34:keep", "a refused save keeps the program open");
  t.eq(document.getElementById("outcome").textContent, "Not saved: Brindlewoxcast is playing. Stop it first, then save again.", "why");
  t.ok(S().dirty && S().closed === 0 && rows().length === 7, "nothing reloaded, nothing closed");

  S().busy = false;
  window.onTimelineMainClosing("ef56");
  await t.until(question, "asked again");
  choose("Save and quit");
  await t.until(() => S().closed === 1, "the editor closes");
  t.eq(S().mainAnswers[2], "ef56:close", "saved: the program may close");
  t.eq(S().events.length, 7, "the edit saved");
});

bwcTest("a macro above the limit shows the main program's text", async (t) => {
  S().tooLarge = 1000001;
  await revert(t);
  await t.until(() => document.getElementById("empty").textContent.includes("1000001 events"), "the limit text");
  t.eq(document.getElementById("empty").textContent, "This macro has 1000001 events - more than the Timeline Editor's limit of 1000000.", "text");
  t.ok(document.getElementById("save").disabled, "nothing to save");
  S().tooLarge = 0;
});

bwcTest("a load that gets no answer ends with a plain message", async (t) => {
  S().answerLoads = false;
  await revert(t);
  await t.until(() => document.getElementById("empty").textContent.startsWith("Brindlewoxcast didn't send"), "the time-out text", 8000);
  S().answerLoads = true;
});

bwcTest("a list of 100000 events draws only what is in view and follows the keys", async (t) => {
  const n = 100000;
  S().events = Array.from({ length: n }, (_, i) => [3, i / 100, 0, 0, 0, 65 + (i % 2), i % 2 === 0 ? 1 : 0, 0]);
  const before = Number(document.body.dataset.loaded || 0);
  const started = performance.now();
  await revert(t);
  await loadedAfter(before)(t);
  await new Promise((r) => requestAnimationFrame(() => r()));
  const loadMs = performance.now() - started;
  t.eq(document.getElementById("count").textContent, "100,000 events", "count");
  t.ok(document.querySelectorAll("#list .row").length < 80, "only rows in view exist");
  document.getElementById("list").focus();
  const keyStart = performance.now();
  key("End");
  await new Promise((r) => requestAnimationFrame(() => r()));
  const endMs = performance.now() - keyStart;
  await t.until(() => rowAt(n - 1), "the last row drawn");
  t.eq(cells(rowAt(n - 1)).slice(0, 2), ["100000", "999.990"], "last row");
  key("a", { ctrlKey: true });
  key("Delete");
  t.eq(document.getElementById("count").textContent, "0 events", "all deleted");
  await reload(t);
  key("End");
  await t.until(() => rowAt(n - 1), "the last row again");
  await t.shot("timeline-100k");
  t.note("load to first paint " + Math.round(loadMs) + " ms, End key " + Math.round(endMs) + " ms");
});

bwcTest("when the main program has ended the page says so and closes without asking", async (t) => {
  window.onTimelineMasterGone();
  t.ok(document.getElementById("gone-banner").classList.contains("shown"), "notice");
  t.ok(document.getElementById("save").disabled, "save disabled");
  key("Home");
  await t.until(() => rowAt(0), "the first row drawn");
  mouse(rowAt(0), "mousedown");
  key("Delete");
  await t.sleep(50);
  t.ok(!S().dirty, "edits no longer mark the window unsaved");
  await t.shot("timeline-main-gone");
  t.click("#gone-close");
  await t.until(() => S().closed === 2, "closed");
});

// The theme read at start: the stub's preset may name a custom theme (ui_timeline_theme_<key> runs one for each
// key that is the name of one of Object's own members).
bwcTest("the shared theme at start is applied, whatever its key", async (t) => {
  const custom = (S().customThemes || []).find((x) => x.key === S().theme);
  const want = custom ? custom.bgMain : S().theme === "brindlewoxcast-light" ? "#eef0f6" : "#0d0e15";
  await t.until(() => document.documentElement.style.getPropertyValue("--bg") === want, "the background " + want);
});
