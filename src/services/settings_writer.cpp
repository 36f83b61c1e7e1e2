/*
 * Writes settings through a SettingsStore without holding up the owner's thread, merging rapid
 * changes. The timer and the finished handler each start the next write only if the other is done,
 * so whichever ends last does it. The bookkeeping stays on the owner's thread; only the store's
 * save runs in the pool, on copies.
 */
#include "services/settings_writer.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace lumora {

SettingsWriter::SettingsWriter(SettingsStore store, int intervalMs, QObject* parent)
    : QObject(parent), m_store(std::move(store)) {
    m_interval.setSingleShot(true);
    m_interval.setInterval(intervalMs);
    connect(&m_interval, &QTimer::timeout, this, &SettingsWriter::onIntervalEnd);
}

SettingsWriter::~SettingsWriter() {
    flush();
}

void SettingsWriter::saveLater(const AppSettings& settings) {
    m_waiting = settings;
    if (!m_inFlight && !m_interval.isActive())
        startWrite();
}

QString SettingsWriter::saveNow(const AppSettings& settings) {
    m_waiting.reset();
    // Only the file write has ended after this; its finished handler still runs later, from the
    // event loop.
    waitForWrite();
    // What the write under way reports is older than this.
    ++m_generation;
    return m_store.save(settings);
}

void SettingsWriter::flush() {
    m_interval.stop();
    waitForWrite();
    if (!m_waiting)
        return;
    // Emptied before the signal, so a change that a slot passes to saveLater is kept.
    const QString error = m_store.save(*std::exchange(m_waiting, std::nullopt));
    ++m_writes;
    ++m_generation;
    emit saved(error);
}

void SettingsWriter::startWrite() {
    // Callers make sure that a value waits.
    const AppSettings settings = *std::exchange(m_waiting, std::nullopt);
    // Runs from the write's start: at 3000 ms, a write taking 4000 ms is followed by the next at
    // 4000.
    m_interval.start();
    m_inFlight = true;
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, generation = m_generation] {
                watcher->deleteLater();
                m_inFlight = false;
                ++m_writes;
                if (generation == m_generation)
                    emit saved(watcher->future().result());
                // A change that came during a write which outlasted the interval goes now.
                if (m_waiting && !m_interval.isActive())
                    startWrite();
            });
    m_writing = QtConcurrent::run([store = m_store, settings] { return store.save(settings); });
    watcher->setFuture(m_writing);
}

void SettingsWriter::onIntervalEnd() {
    if (m_waiting && !m_inFlight)
        startWrite();
}

void SettingsWriter::waitForWrite() {
    // Before the first write there is no valid future to wait for.
    if (m_writing.isValid())
        m_writing.waitForFinished();
}

} // namespace lumora
