// tavolune-idle SECONDS: starts the saver (`tavolune /S`, the program beside this one) each time
// the GNOME session has been idle for SECONDS, through mutter's org.gnome.Mutter.IdleMonitor on the
// session bus. GNOME offers no Wayland idle protocol, so idle launchers of other desktops do not
// run there.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstdint>

#include "core/idle/launcher.h"

namespace {

constexpr char k_service[] = "org.gnome.Mutter.IdleMonitor";
constexpr char k_path[] = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr char k_interface[] = "org.gnome.Mutter.IdleMonitor";

void fail(const QString& why) {
    QTextStream(stderr) << "tavolune-idle: " << why << "\n";
    std::exit(1);
}

class IdleMonitor : public QObject, public tavolune::idle::Requests {
    Q_OBJECT
public:
    explicit IdleMonitor(QString saver) : saver_path_(std::move(saver)) {
        connect(&saver_, &QProcess::finished, this, [this] { launcher_->on_saver_ended(); });
        connect(&saver_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            QTextStream(stderr) << "tavolune-idle: cannot run " << saver_path_ << ": "
                                << saver_.errorString() << "\n";
            launcher_->on_saver_ended();
        });
    }

    void run(tavolune::idle::Launcher& launcher) {
        launcher_ = &launcher;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) fail("no session bus: " + bus.lastError().message());
        if (!bus.connect(k_service, k_path, k_interface, "WatchFired", this,
                         SLOT(watch_fired(uint))))
            fail("cannot listen to " + QString(k_service) + ": " + bus.lastError().message());
        launcher.on_start();
    }

    void watch_idle(std::uint64_t ms) override {
        QDBusInterface monitor(k_service, k_path, k_interface, QDBusConnection::sessionBus());
        const QDBusReply<uint> reply = monitor.call("AddIdleWatch", qulonglong(ms));
        if (!reply.isValid())
            fail("the desktop offers no idle monitor (" + QString(k_service) +
                 "): " + reply.error().message());
        idle_watch_ = reply.value();
    }

    void start_saver() override { saver_.start(saver_path_, {"/S"}); }

public slots:
    void watch_fired(uint id) {
        if (id == idle_watch_) launcher_->on_idle();
    }

private:
    QString saver_path_;
    QProcess saver_;
    tavolune::idle::Launcher* launcher_ = nullptr;
    uint idle_watch_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto ms = args.size() == 2 ? tavolune::idle::idle_time_ms(args[1].toStdString())
                                     : std::nullopt;
    if (!ms) {
        std::fputs("usage: tavolune-idle SECONDS (a whole number from 1 to 86400)\n", stderr);
        return 2;
    }
    const QString saver = QDir(app.applicationDirPath()).filePath("tavolune");
    if (!QFileInfo(saver).isExecutable()) fail("no saver at " + saver);
    IdleMonitor monitor(saver);
    tavolune::idle::Launcher launcher(monitor, *ms);
    monitor.run(launcher);
    return app.exec();
}

#include "idle_launcher.moc"
