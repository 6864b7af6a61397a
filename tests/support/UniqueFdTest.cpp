#include "support/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int openNull()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

// Each descriptor is closed exactly once, by whoever holds it last.
TEST(UniqueFd, ClosesOnceByItsLastOwner)
{
    int fd = openNull();
    {
        UniqueFd first(fd);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.isOpen());
        EXPECT_EQ(second.get(), fd);
        UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));

    // A move onto a holder closes what it held.
    const int older = openNull();
    fd = openNull();
    {
        UniqueFd holder(older);
        holder = UniqueFd(fd);
        EXPECT_FALSE(isOpen(older));
        EXPECT_TRUE(isOpen(fd));
        holder.reset();
        EXPECT_FALSE(isOpen(fd));
        EXPECT_FALSE(holder.isOpen());
    }

    // release() hands it on open.
    fd = openNull();
    {
        UniqueFd holder(fd);
        EXPECT_EQ(holder.release(), fd);
    }
    EXPECT_TRUE(isOpen(fd));
    ::close(fd);
}
