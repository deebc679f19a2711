// Prints a script the KWin back end would load, for the Node tests that run it against a mock workspace:
//   kwin_script_dump report <target bus name>
//   kwin_script_dump action <pid> above|below|noborder|move [x y]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/kwin_backend.h"

int main(int argc, char** argv) {
    std::string text;
    if (argc == 3 && std::strcmp(argv[1], "report") == 0) {
        text = KWinReportScript(argv[2]);
    } else if (argc >= 4 && std::strcmp(argv[1], "action") == 0) {
        const long pid = std::strtol(argv[2], nullptr, 10);
        const std::string kind = argv[3];
        const int x = argc > 4 ? std::atoi(argv[4]) : 0;
        const int y = argc > 5 ? std::atoi(argv[5]) : 0;
        if (kind == "above") text = KWinActionScript(pid, KWinAction::KeepAbove, 0, 0);
        else if (kind == "below") text = KWinActionScript(pid, KWinAction::NoKeepAbove, 0, 0);
        else if (kind == "noborder") text = KWinActionScript(pid, KWinAction::NoBorder, 0, 0);
        else if (kind == "move") text = KWinActionScript(pid, KWinAction::Move, x, y);
    }
    if (text.empty()) {
        std::fprintf(stderr, "usage: %s report <target> | action <pid> above|below|noborder|move [x y]\n", argv[0]);
        return 2;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
