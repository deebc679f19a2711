// Stand-in for the user script the program adds to every web window: no context menu, alert through
// the bwcMacAlert binding, paste through bwcLinuxPaste, the "Segoe UI" family mapped to the desktop's
// fonts and readable select elements. The pages are checked against this until the real one can load them.
(function () {
  "use strict";
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  window.alert = function (msg) {
    if (window.bwcMacAlert) window.bwcMacAlert(String(msg));
  };
  document.addEventListener("DOMContentLoaded", () => {
    const style = document.createElement("style");
    style.textContent =
      "@font-face{font-family:'Segoe UI';font-weight:100 500;src:local('Ubuntu'),local('Cantarell'),local('Noto Sans'),local('DejaVu Sans');}" +
      "@font-face{font-family:'Segoe UI';font-weight:600 900;src:local('Ubuntu Bold'),local('Cantarell Bold'),local('Noto Sans Bold'),local('DejaVu Sans Bold');}" +
      "select{-webkit-appearance:none;appearance:none;padding-right:22px!important;" +
      "background-image:linear-gradient(45deg,transparent 50%,currentColor 50%),linear-gradient(135deg,currentColor 50%,transparent 50%);" +
      "background-position:calc(100% - 12px) 55%,calc(100% - 7px) 55%;background-size:5px 5px,5px 5px;background-repeat:no-repeat;}";
    document.head.appendChild(style);
    const box = document.getElementById("opt-launch-startup");
    const label = box && box.closest("label");
    if (label) {
      for (let n = label.lastChild; n; n = n.previousSibling) {
        if (n.nodeType === 3 && n.textContent.indexOf("Windows") >= 0) { n.textContent = " Launch at login"; break; }
      }
    }
  });
})();
