#include "settings/CKeychainSecretStore.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>
#include <type_traits>

namespace {

struct Outcome
{
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QByteArray data;
};

// The outcome as the job's thread and the caller share it: under a lock of
// its own, so that the hand-over does not rest on what QThread::wait does
// inside (which ThreadSanitizer cannot see).
struct SharedOutcome
{
    std::mutex mutex;
    Outcome value;
};

SecretResult ToResult(const Outcome& outcome)
{
    if (!outcome.finished)
        return SecretResult::Unavailable;
    switch (outcome.error) {
    case QKeychain::NoError:
        return SecretResult::Ok;
    case QKeychain::EntryNotFound:
        return SecretResult::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
    case QKeychain::OtherError: // what a desktop without any secret service answers
        return SecretResult::Unavailable;
    default:
        return SecretResult::Failed;
    }
}

// Runs the job on a thread of its own with its own event loop and waits for
// that thread at most waitMs (plus a margin for it to wind down). The calling
// thread never spins a nested event loop, so nothing else of the user
// interface runs while a password is read or written.
template <typename Job, typename Prepare>
Outcome Run(const std::string& service, const std::string& name, int waitMs, Prepare prepare)
{
    auto outcome = std::make_shared<SharedOutcome>();
    auto serviceName = QString::fromStdString(service);
    auto key = QString::fromStdString(name);
    std::unique_ptr<QThread> thread(QThread::create([=]() {
        Job job(serviceName);
        job.setAutoDelete(false);
        job.setKey(key);
        prepare(job);
        QEventLoop loop;
        bool finished = false;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job*) {
            finished = true;
            std::lock_guard lock(outcome->mutex);
            outcome->value.finished = true;
            outcome->value.error = job.error();
            if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
                outcome->value.data = job.binaryData();
            loop.quit();
        });
        QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
        job.start();
        if (!finished)
            loop.exec();
    }));
    thread->start();
    if (!thread->wait(QDeadlineTimer(waitMs + 2000))) {
        // The store hangs past its own time-out: leave the thread to end on its own.
        QObject::connect(thread.get(), &QThread::finished, thread.get(), &QObject::deleteLater);
        thread.release();
        return Outcome{};
    }
    std::lock_guard lock(outcome->mutex);
    return outcome->value;
}

} // namespace

CKeychainSecretStore::CKeychainSecretStore(std::string service, int waitMs)
    : m_service(std::move(service)), m_waitMs(waitMs)
{}

SecretResult CKeychainSecretStore::Read(const std::string& name, std::string& secret)
{
    auto outcome = Run<QKeychain::ReadPasswordJob>(m_service, name, m_waitMs, [](auto&) {});
    auto result = ToResult(outcome);
    if (result == SecretResult::Ok)
        secret.assign(outcome.data.constData(), static_cast<std::size_t>(outcome.data.size()));
    return result;
}

SecretResult CKeychainSecretStore::Write(const std::string& name, const std::string& secret)
{
    QByteArray data(secret.data(), static_cast<qsizetype>(secret.size()));
    auto outcome = Run<QKeychain::WritePasswordJob>(
        m_service, name, m_waitMs, [data](QKeychain::WritePasswordJob& job) { job.setBinaryData(data); });
    return ToResult(outcome);
}

SecretResult CKeychainSecretStore::Remove(const std::string& name)
{
    auto outcome = Run<QKeychain::DeletePasswordJob>(m_service, name, m_waitMs, [](auto&) {});
    auto result = ToResult(outcome);
    return result == SecretResult::NotFound ? SecretResult::Ok : result;
}
