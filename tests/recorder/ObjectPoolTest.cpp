/*
 * Exercises an object pool that lends byte buffers through owning pointers and gets them back when
 * those pointers are reset or destroyed. The cases cover reuse order, contents surviving a return,
 * growth of an unbounded pool, blocking in a bounded one, and pointers that outlive their pool.
 * Buffer identity is tracked by raw addresses noted while a buffer is on loan and compared after a
 * later acquire.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/ObjectPool.h"

namespace quorvex {
namespace {

using Bytes = std::vector<uint8_t>;
using Pool = ObjectPool<Bytes, 1>;

TEST(ObjectPool, HandsOutPrebuiltBuffersThenGrowsByEmptyOnes) {
    Pool pool(10, 1048576);
    std::vector<Pool::Pointer> taken;
    for (int i = 0; i < 10; ++i) {
        taken.push_back(pool.acquire());
        EXPECT_EQ(taken.back()->size(), 1048576u);
    }
    EXPECT_EQ(pool.available(), 0u);
    // The ten prebuilt buffers are all out, so this acquire has to create one. It comes empty,
    // because the size given to the constructor applies to the prebuilt buffers.
    auto extra = pool.acquire();
    EXPECT_TRUE(extra->empty());
    extra.reset();
    taken.clear();
    // The extra buffer joins the stock on return, so ten built plus one grown gives eleven.
    EXPECT_EQ(pool.available(), 11u);
}

TEST(ObjectPool, LastReturnedIsFirstHandedOut) {
    Pool pool(2, 16);
    auto a = pool.acquire();
    auto b = pool.acquire();
    Bytes* const raw_a = a.get();
    Bytes* const raw_b = b.get();
    // The return order decides the result: a goes back first and b last, so b is on top and is
    // handed out first.
    a.reset();
    b.reset();
    auto first = pool.acquire();
    auto second = pool.acquire();
    EXPECT_EQ(first.get(), raw_b);
    EXPECT_EQ(second.get(), raw_a);
}

TEST(ObjectPool, ObjectsComeBackAsTheirLastUserLeftThem) {
    Pool pool(1, 4);
    {
        auto buffer = pool.acquire();
        // Six bytes replace the four prebuilt ones; the next user sees size and contents
        // unchanged, so callers must clear a buffer themselves.
        buffer->assign({1, 2, 3, 4, 5, 6});
    }
    auto again = pool.acquire();
    EXPECT_EQ(*again, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(ObjectPool, EmptyUnboundedPoolHandsOutEmptyObjectsAndKeepsReturnedOnes) {
    Pool pool(0);
    auto a = pool.acquire();
    auto b = pool.acquire();
    EXPECT_TRUE(a->empty());
    EXPECT_TRUE(b->empty());
    a->resize(8);
    Bytes* const raw_a = a.get();
    a.reset();
    EXPECT_EQ(pool.available(), 1u);
    auto c = pool.acquire();
    EXPECT_EQ(c.get(), raw_a);
    EXPECT_EQ(c->size(), 8u);
}

TEST(ObjectPool, SizeArgumentConversions) {
    // The product is exactly 12441600, and the added 0.75 shows that the fraction is cut off
    // rather than rounded up.
    Pool from_double(2, 3840.0 * 2160.0 * 1.5 + 0.75);
    EXPECT_EQ(from_double.acquire()->size(), 12441600u);
    const int signed_count = 320 * 320 * 10;
    Pool from_int(1, signed_count);
    EXPECT_EQ(from_int.acquire()->size(), 1024000u);
    Pool bounded_with_size(1, true, 7);
    EXPECT_TRUE(bounded_with_size.bounded());
    EXPECT_EQ(bounded_with_size.acquire()->size(), 7u);
    // An int as second argument must select the size, not convert to the bounded flag; a bool
    // there selects the bounded form.
    EXPECT_FALSE(Pool(1, 7).bounded());
}

TEST(ObjectPool, BufferReleasedAfterThePoolIsGoneIsFreed) {
    auto pool = std::make_unique<Pool>(2, 64);
    auto kept = pool->acquire();
    auto elsewhere = pool->acquire();
    pool.reset();
    (*kept)[0] = 42;  // still valid
    kept.reset();     // frees it; ASan reports a leak or a double free otherwise
    // The second buffer is released on a different thread, so the return path may not rely on the
    // pool or on the acquiring thread.
    std::thread([b = std::move(elsewhere)]() mutable { b.reset(); }).join();
}

TEST(ObjectPool, BoundedPoolOfZeroCannotBeMade) {
    try {
        Pool pool(0, true);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to allocate memory for the bounded object pool: pool's size can not be 0.");
    }
}

TEST(ObjectPool, BoundedPoolWaitsForAReturn) {
    Pool pool(1, true, 16);
    auto only = pool.acquire();
    Bytes* const raw = only.get();
    auto waiter = std::async(std::launch::async, [&pool] { return pool.acquire(); });
    // Still waiting after 50 ms means the acquire blocks instead of growing the pool.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    only.reset();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get().get(), raw);
}

TEST(ObjectPool, ManyThreadsTakeAndReturnWhileThePoolGoes) {
    auto pool = std::make_unique<Pool>(4, 32);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own slot without a lock or a
    // reallocation.
    std::vector<Pool::Pointer> survivors(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t, p = pool.get()] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                // Returned at the end of each pass, so a thread holds one buffer at a time.
                auto b = p->acquire();
                b->push_back(static_cast<uint8_t>(i));
            }
            survivors[static_cast<size_t>(t)] = p->acquire();
        });
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(pool->available(), 0u);  // never more than four held at once: no growth
    pool.reset();
    std::vector<std::thread> releasers;
    for (auto& s : survivors) releasers.emplace_back([b = std::move(s)]() mutable { b.reset(); });
    for (auto& th : releasers) th.join();
}

}  // namespace
}  // namespace quorvex
