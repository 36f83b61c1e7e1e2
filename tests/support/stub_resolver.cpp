/*
 * Replaces GLib's default resolver with one that answers from a fixed table of names. The
 * synchronous and asynchronous entry points both end in lookup, which counts the call, reads the
 * table under the mutex and returns a one-element list or a not-found error. StubResolver fills
 * the table before installing the resolver, and puts the previous one back before emptying it.
 */
#include "support/stub_resolver.h"

// GIO's headers use a word that Qt's keep for themselves.
#undef signals
#include <atomic>
#include <gio/gio.h>
#include <mutex>

namespace {

std::mutex g_mutex;
QMap<QString, QString> g_addresses;
std::atomic<int> g_lookups{0};

struct StubGResolver {
    GResolver parent;
};
struct StubGResolverClass {
    GResolverClass parent_class;
};

G_DEFINE_TYPE(StubGResolver, stub_g_resolver, G_TYPE_RESOLVER)

GList* lookup(const gchar* hostname, GError** error) {
    // Counted before the table is read, so failed lookups are included. GLib answers literal
    // addresses itself without calling here, so those are not counted.
    ++g_lookups;
    QString address;
    {
        std::lock_guard lock(g_mutex);
        address = g_addresses.value(QString::fromUtf8(hostname));
    }
    // A table entry that does not parse as an address also yields null and is reported as not
    // found.
    GInetAddress* found =
        address.isEmpty() ? nullptr : g_inet_address_new_from_string(address.toUtf8().constData());
    if (!found) {
        g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "%s is not known here",
                    hostname);
        return nullptr;
    }
    return g_list_append(nullptr, found);
}

GList* lookupByName(GResolver*, const gchar* hostname, GCancellable*, GError** error) {
    return lookup(hostname, error);
}

void lookupByNameAsync(GResolver* resolver, const gchar* hostname, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer data) {
    // The lookup is done right here, but the task carries the result to the callback, which
    // collects it through lookupByNameFinish.
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    GError* error = nullptr;
    // The destroy function frees the addresses if nobody collects the result.
    if (GList* addresses = lookup(hostname, &error))
        g_task_return_pointer(task, addresses, GDestroyNotify(&g_resolver_free_addresses));
    else
        g_task_return_error(task, error);
    g_object_unref(task);
}

GList* lookupByNameFinish(GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

void stub_g_resolver_class_init(StubGResolverClass* klass) {
    GResolverClass* resolver = G_RESOLVER_CLASS(klass);
    resolver->lookup_by_name = &lookupByName;
    resolver->lookup_by_name_async = &lookupByNameAsync;
    resolver->lookup_by_name_finish = &lookupByNameFinish;
}

void stub_g_resolver_init(StubGResolver*) {}

} // namespace

namespace lanternix::test {

// g_resolver_get_default returns a reference of its own, which is kept until the destructor
// releases it.
StubResolver::StubResolver(const QMap<QString, QString>& addresses)
    : m_previous(g_resolver_get_default()) {
    {
        std::lock_guard lock(g_mutex);
        g_addresses = addresses;
    }
    GResolver* stub = G_RESOLVER(g_object_new(stub_g_resolver_get_type(), nullptr));
    g_resolver_set_default(stub);
    // The default resolver setting holds its own reference, so this one can go.
    g_object_unref(stub);
}

StubResolver::~StubResolver() {
    g_resolver_set_default(static_cast<GResolver*>(m_previous));
    g_object_unref(m_previous);
    std::lock_guard lock(g_mutex);
    g_addresses.clear();
}

// A total for the whole process that no constructor resets; a test has to compare the values
// before and after.
int StubResolver::lookups() {
    return g_lookups;
}

} // namespace lanternix::test
