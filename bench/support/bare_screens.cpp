// The floor for the stage benchmark's memory figure: plain Qt windows, one full screen on each of
// the first N screens (N from the command line, default 1), painting black until killed.
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <vector>

namespace {

class Surface : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int wanted = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1;
    std::vector<std::unique_ptr<Surface>> windows;
    const auto screens = QGuiApplication::screens();
    for (int i = 0; i < wanted && i < screens.size(); ++i) {
        auto w = std::make_unique<Surface>();
        w->setAttribute(Qt::WA_OpaquePaintEvent);
        w->setScreen(screens[i]);
        w->setGeometry(screens[i]->geometry());
        w->showFullScreen();
        windows.push_back(std::move(w));
    }
    return app.exec();
}
