#include "support/FolderWalk.h"
#include "support/UniqueFd.h"

#include <QScopeGuard>

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace FolderWalk {

namespace {

// A few threads: past that the walk waits on the kernel's locks, not on us.
constexpr unsigned maxThreads = 4;
// Entries listed before a second thread is worth its start: a small project is
// walked on the caller's thread alone.
constexpr long entriesPerThread = 2000;

class Walk
{
public:
    Walk(int rootFd, const Visit &visit) : m_rootFd(rootFd), m_visit(visit)
    {
        m_limit = std::clamp(std::thread::hardware_concurrency(), 1u, maxThreads);
    }

    void run()
    {
        m_pending.emplace_back();
        work();
        // No thread starts once the work has run out, so the list is complete.
        for (std::thread &helper : m_helpers)
            helper.join();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    void work()
    {
        std::vector<Entry> entries;
        std::string names;
        std::vector<std::string> found;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_pending.empty() || m_busy == 0; });
            if (m_pending.empty())
                break; // nothing queued and nobody left who could queue more
            std::string relative = std::move(m_pending.back());
            m_pending.pop_back();
            ++m_busy;
            lock.unlock();

            found.clear();
            long listed = 0;
            try {
                listed = visitFolder(relative, entries, names, found);
            } catch (...) {
                lock.lock();
                if (!m_error)
                    m_error = std::current_exception();
                m_stopped = true;
                lock.unlock();
            }

            lock.lock();
            --m_busy;
            if (!m_stopped) {
                for (std::string &folder : found)
                    m_pending.push_back(std::move(folder));
            } else {
                m_pending.clear();
            }
            m_listed += listed;
            if (m_pending.size() > 1 && m_helpers.size() + 1 < m_limit
                && m_listed >= entriesPerThread * long(m_helpers.size() + 1)) {
                try {
                    m_helpers.emplace_back([this] { work(); });
                } catch (const std::system_error &) {
                    m_limit = unsigned(m_helpers.size() + 1); // no more threads to be had: go on with these
                }
            }
            m_wake.notify_all();
        }
    }

    // Lists the folder at relative (below the root), hands its entries to the
    // visitor and collects the sub-folders it asks for. Returns the entries listed.
    long visitFolder(const std::string &relative, std::vector<Entry> &entries, std::string &names,
                     std::vector<std::string> &found)
    {
        UniqueFd folder(::openat(m_rootFd, relative.empty() ? "." : relative.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isOpen())
            return 0;
        DIR *dir = ::fdopendir(folder.get());
        if (!dir)
            return 0;
        // The stream owns the descriptor now.
        static_cast<void>(folder.release());
        const auto closer = qScopeGuard([dir] { ::closedir(dir); });

        entries.clear();
        names.clear();
        std::vector<unsigned char> types;
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            names.append(name);
            names.push_back('\0');
            types.push_back(entry->d_type);
        }
        // The names are pointed at once the buffer has stopped growing.
        const char *next = names.data();
        for (const unsigned char type : types) {
            entries.push_back({next, type});
            next += std::char_traits<char>::length(next) + 1;
        }
        const std::function<void(const char *)> descend = [&](const char *name) {
            found.push_back(relative.empty() ? std::string(name) : relative + '/' + name);
        };
        m_visit(::dirfd(dir), entries, descend);
        return long(entries.size());
    }

    const int m_rootFd;
    const Visit &m_visit;
    unsigned m_limit = 1;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::string> m_pending; // folders relative to the root; "" is the root
    std::vector<std::thread> m_helpers;
    int m_busy = 0;
    long m_listed = 0;
    bool m_stopped = false;
    std::exception_ptr m_error;
};

} // namespace

void walk(int rootFd, const Visit &visit)
{
    Walk(rootFd, visit).run();
}

} // namespace FolderWalk
