#pragma once

#include "core/model/app_settings.h"
#include "services/settings_store.h"

#include <QFuture>
#include <QObject>
#include <QTimer>
#include <optional>

namespace lumora {

// Stores settings for an owner that changes them often and cannot wait for the file: the
// sender's borders taken as clip margins, with every state record. Writes run off the owner's
// thread, at most one per interval: the first change is written at once, and of the changes that
// come while a write runs or the interval lasts only the last one is written, when it ends. The
// last value is always written: at the latest by flush(), which the destructor calls.
class SettingsWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 3000;

    explicit SettingsWriter(SettingsStore store, int intervalMs = kIntervalMs,
                            QObject* parent = nullptr);
    ~SettingsWriter() override;

    // Stores `settings` soon, replacing what waits to be stored.
    void saveLater(const AppSettings& settings);
    // Stores `settings` now, on the caller's thread, once a write under way has ended; what
    // waits to be stored is dropped, since these settings are newer. The store's error text,
    // empty on success.
    QString saveNow(const AppSettings& settings);
    // Writes what waits now and returns once nothing is left to write.
    void flush();

    // A change waits to be written or is being written.
    bool isBusy() const { return m_waiting.has_value() || m_inFlight; }
    // Writes that saveLater's changes took so far.
    int writeCount() const { return m_writes; }
    const SettingsStore& store() const { return m_store; }

signals:
    // After every write of changes given to saveLater, with the store's error text (empty on
    // success); on the owner's thread.
    void saved(const QString& error);

private:
    void startWrite();
    void onIntervalEnd();
    void waitForWrite();

    SettingsStore m_store;
    std::optional<AppSettings> m_waiting;
    QFuture<QString> m_writing;
    // From the start of a write until its outcome has been taken in.
    bool m_inFlight = false;
    // Counts the writes on the owner's thread, so that a write's outcome taken in after a newer
    // one is not reported.
    quint64 m_generation = 0;
    QTimer m_interval;
    int m_writes = 0;
};

} // namespace lumora
