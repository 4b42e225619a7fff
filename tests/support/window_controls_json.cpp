// Writes the main window's control table (app/window_controls.h) as JSON to the file named
// by its one argument, for the Python drivers of the desktop tests and benches:
//   {"按钮发送信息": {"x": 524, "y": 345, "width": 104, "height": 20,
//                     "follow": {"left": 4, "top": 3, "right": 4, "bottom": 3}}, ...}
// The geometry is the design geometry, relative to the window's inside; "follow" says by how
// many quarters of the extra width or height each edge moves in a larger window.
#include "app/window_controls.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
        return 2;
    }
    QJsonObject controls;
    for (const auto& control : window_controls::kControls) {
        const QRect& place = control.geometry;
        const window_controls::Follow& follow = control.follow;
        controls.insert(QString::fromUtf8(control.formName),
                        QJsonObject{{"x", place.x()},
                                    {"y", place.y()},
                                    {"width", place.width()},
                                    {"height", place.height()},
                                    {"follow", QJsonObject{{"left", follow.left},
                                                           {"top", follow.top},
                                                           {"right", follow.right},
                                                           {"bottom", follow.bottom}}}});
    }
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(QJsonDocument(controls).toJson()) < 0 || !out.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
