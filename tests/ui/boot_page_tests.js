// The boot page in each mode, driven against the bindings stub. Run by harness.py; each group of cases
// is run with the mode and stub preset its name begins with (see ui_tests.cmake).

const lastText = (t, name) => {
  const c = t.stub().last(name);
  if (!c) throw new Error(name + " was not called");
  return c.text;
};
const statusPoll = async (t) => {
  const from = t.stub().count("bwcMacPermissionStatus");
  window.bwcBoot.poll();
  await t.until(() => t.stub().count("bwcMacPermissionStatus") > from, "a status poll");
  await t.answered();
};
const marks = () => ["c-write", "c-read", "c-ready"].map((id) => document.getElementById(id).className);

bwcTest("permissions: missing access is shown and Continue waits for it", async (t) => {
  t.eq(document.documentElement.dataset.mode, "permissions", "mode");
  await statusPoll(t);
  t.eq(marks(), ["missing", "missing", "missing"], "checklist");
  t.ok(t.$("#continue").disabled, "continue disabled");
  t.ok(/read access to keyboards and mice/.test(t.$("#setup-card").textContent), "says what is granted");
  t.ok(/write access to the virtual input device/.test(t.$("#setup-card").textContent), "uinput named");
  t.ok(/until you remove it/.test(t.$("#setup-card").textContent), "says how long");
  t.ok(t.$("#gnome-card").classList.contains("hidden"), "no GNOME card outside GNOME");
  await t.shot("boot-permissions");
});

bwcTest("permissions: Continue and its hint are in sight in a 420 by 560 window", async (t) => {
  window.scrollTo(0, 0);
  for (const id of ["continue", "continue-msg"]) {
    const r = t.$("#" + id).getBoundingClientRect();
    t.ok(r.height > 0 && r.bottom <= window.innerHeight, id + " ends at " + r.bottom + " in a view of " + window.innerHeight);
  }
  await t.shot("boot-continue-in-sight");
});

bwcTest("permissions: the setup runs, and the page goes on by itself when it is done", async (t) => {
  t.stub().clear();
  t.click("#setup");
  await t.until(() => t.stub().last("bwcMacRequestPermission"), "setup requested");
  t.eq(lastText(t, "bwcMacRequestPermission"), "input", "request word");
  await statusPoll(t);
  t.ok(t.$("#setup").disabled, "setup disabled while it runs");
  t.ok(/Waiting/.test(t.$("#setup").textContent), "running shown");
  await t.shot("boot-running");
  t.stub().finishSetup("done");
  await statusPoll(t);
  t.eq(marks(), ["ok", "ok", "ok"], "checklist");
  await t.until(() => t.stub().last("bwcMacContinue"), "continued");
  t.eq(t.stub().state.continued, 1, "window side asked to go on once");
  await t.shot("boot-done");
});

bwcTest("failed: the manual commands open, shown as text, and can be copied", async (t) => {
  t.stub().state.perm.commands = "sudo echo '<b>not markup</b>'\nsudo modprobe uinput\n";
  t.click("#setup");
  await statusPoll(t);
  t.stub().finishSetup("failed");
  await statusPoll(t);
  t.ok(t.$("#manual").open, "commands shown");
  t.eq(t.$("#commands").textContent, t.stub().state.perm.commands, "commands text");
  t.eq(document.querySelectorAll("#commands *").length, 0, "no markup from the commands");
  t.ok(/didn't finish/.test(t.$("#setup-msg").textContent), "failure said");
  t.eq(t.$("#setup").textContent, "Try the setup again", "retry offered");
  t.ok(t.$("#continue").disabled, "continue still disabled");
  t.click("#copy");
  await t.until(() => t.$("#copy-msg").textContent !== "", "copy answered");
  await t.shot("boot-failed");
});

bwcTest("cancelled: the closed password prompt is explained and the setup can start again", async (t) => {
  t.click("#setup");
  await statusPoll(t);
  t.stub().finishSetup("cancelled");
  await statusPoll(t);
  t.ok(/nothing was changed/.test(t.$("#setup-msg").textContent), "cancel said");
  t.stub().clear();
  t.click("#setup");
  await t.until(() => t.stub().last("bwcMacRequestPermission"), "second request");
});

bwcTest("gnome: the missing helper can be installed, and Continue goes on without it", async (t) => {
  await statusPoll(t);
  t.ok(!t.$("#gnome-card").classList.contains("hidden"), "GNOME card");
  t.ok(!t.$("#gnome-install").classList.contains("hidden"), "install offered");
  t.eq(t.$("#continue").textContent, "Continue without the helper", "continue label");
  await t.shot("boot-gnome-missing");
  t.click("#gnome-install");
  await t.until(() => t.stub().last("bwcLinuxInstallGnomeHelper"), "install");
  await t.until(() => /Log out and back in/.test(t.$("#gnome-msg").textContent), "log out advice");
  await statusPoll(t);
  t.ok(t.$("#gnome-install").classList.contains("hidden"), "no second install");
  t.eq(t.$("#c-gnome").className, "wait", "helper waits for a new login");
  t.stub().clear();
  t.click("#continue");
  await t.until(() => t.stub().last("bwcMacContinue"), "continue");
});

bwcTest("gnomefail: a failed helper install is reported", async (t) => {
  await statusPoll(t);
  t.eq(t.$("#gnome-install").textContent, "Update the GNOME helper", "outdated helper");
  t.click("#gnome-install");
  await t.until(() => /couldn't be installed/.test(t.$("#gnome-msg").textContent), "failure said");
});

bwcTest("reset: says the access went missing", async (t) => {
  t.eq(document.documentElement.dataset.mode, "reset", "mode");
  t.ok(/gone/.test(t.$("#title").textContent) && /worked before/.test(t.$("#lead").textContent), "reset wording");
  await statusPoll(t);
  await t.shot("boot-reset");
});

bwcTest("update: asks for a system update", async (t) => {
  t.eq(document.documentElement.dataset.mode, "update", "mode");
  t.ok(!t.$("#update-card").classList.contains("hidden") && t.$("#setup-card").classList.contains("hidden"), "update card only");
  t.click("#open-updates");
  await t.until(() => t.stub().last("bwcMacOpenSoftwareUpdate"), "open updates");
  t.eq(t.stub().count("bwcMacPermissionStatus"), 0, "no permission polling");
  await t.shot("boot-update");
});

bwcTest("keyboard: Tab reaches the setup button and Enter starts it", async (t) => {
  await statusPoll(t);
  document.activeElement && document.activeElement.blur();
  t.stub().clear();
  await t.xkey("Tab");
  await t.until(() => document.activeElement && document.activeElement.id === "setup", "first stop on the setup button");
  await t.xkey("Return");
  await t.until(() => t.stub().last("bwcMacRequestPermission"), "Enter started the setup");
});
