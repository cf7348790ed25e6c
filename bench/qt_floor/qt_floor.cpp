// The Qt floor: a bare full-screen Qt Widgets window that paints black when the window system asks
// and otherwise sleeps in the event loop. What it costs is the least any Qt Widgets saver window
// costs on the same X server: Qt's start-up, its connection, and the window's backing store.
//
// With --text it also draws two centred lines of bold serif text, as large as a saver's on a
// screen over 1000 pixels high: what Qt's text machinery (fontconfig, FreeType, HarfBuzz) adds.
#include <QApplication>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <cstring>

class BlackWindow final : public QWidget {
public:
    explicit BlackWindow(bool text)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
          text_(text) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::black);
        if (!text_) return;
        QFont font;
        font.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("serif")});
        font.setStyleHint(QFont::Serif);
        font.setPointSize(30);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(160, 160, 160));
        const QFontMetrics metrics(font, this);
        const QString lines[] = {QStringLiteral("Welcome Ada."),
                                 QStringLiteral("There are -9850 Days Remaining.")};
        int top = height() / 2 - metrics.height() * 3 / 2;
        for (const QString& line : lines) {
            painter.drawText(
                QPoint((width() - metrics.horizontalAdvance(line)) / 2, top + metrics.ascent()),
                line);
            top += metrics.height();
        }
    }

private:
    bool text_;
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    BlackWindow window(argc > 1 && std::strcmp(argv[1], "--text") == 0);
    // A bare X server honours no full-screen request: the window takes the screen's size itself.
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.showFullScreen();
    return QApplication::exec();
}
