#include "support/ProcessTree.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <csignal>
#include <unordered_map>

namespace ProcessTree {

namespace {

struct Entry
{
    pid_t parent = 0;
    long long ticks = 0;
};

// "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime ...";
// the name may hold spaces and parentheses.
bool readStat(pid_t pid, Entry &entry)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return false;
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    // fields[0] is the state; ppid is fields[1], utime to cstime fields[11] to fields[14].
    if (fields.size() < 15)
        return false;
    entry.parent = static_cast<pid_t>(fields[1].toLong());
    entry.ticks = 0;
    for (int i = 11; i <= 14; ++i)
        entry.ticks += fields[i].toLongLong();
    return true;
}

std::unordered_map<pid_t, Entry> snapshot()
{
    std::unordered_map<pid_t, Entry> all;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(name.toLong(&number));
        Entry entry;
        if (number && readStat(pid, entry))
            all.emplace(pid, entry);
    }
    return all;
}

std::vector<pid_t> below(pid_t root, const std::unordered_map<pid_t, Entry> &all)
{
    std::unordered_multimap<pid_t, pid_t> children;
    for (const auto &[pid, entry] : all)
        children.emplace(entry.parent, pid);
    std::vector<pid_t> found;
    std::vector<pid_t> open{root};
    while (!open.empty()) {
        const pid_t parent = open.back();
        open.pop_back();
        const auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            found.push_back(it->second);
            open.push_back(it->second);
        }
    }
    return found;
}

} // namespace

std::vector<pid_t> descendants(pid_t root)
{
    return below(root, snapshot());
}

long long cpuTicks(pid_t root)
{
    const auto all = snapshot();
    const auto self = all.find(root);
    if (root <= 0 || self == all.end())
        return -1;
    long long ticks = self->second.ticks;
    for (const pid_t pid : below(root, all))
        ticks += all.at(pid).ticks;
    return ticks;
}

void killAll(pid_t root)
{
    if (root <= 0)
        return;
    // A stopped keeper reaps nobody and starts nobody, but what runs below it
    // may still fork: walk again until a walk finds no one new.
    for (int round = 0; round < 3; ++round) {
        const std::vector<pid_t> found = descendants(root);
        for (const pid_t pid : found) {
            ::kill(-pid, SIGKILL); // its group, when it leads one
            ::kill(pid, SIGKILL);
        }
        if (found.empty())
            break;
    }
    ::kill(root, SIGKILL);
}

} // namespace ProcessTree
