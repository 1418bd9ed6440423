#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quorvex::test {

/// The real EVT3 recording in the shared data folder (empty path when it is absent).
inline std::filesystem::path sampleRecording() {
    const std::filesystem::path p = std::filesystem::path(QUORVEX_SHARED_DIR) / "data" / "evt3_sample.raw";
    return std::filesystem::exists(p) ? p : std::filesystem::path();
}

/// A token that differs between processes, so tests that CTest runs side by side never share a
/// folder.
inline const std::string& processToken() {
    static const std::string token =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
    return token;
}

/// A fresh folder for one test, removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& name = "") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf =
            name.empty() && info ? std::string(info->test_suite_name()) + "." + info->name() : name;
        for (auto& c : leaf)
            if (c == '/') c = '_';
        path_ = std::filesystem::path(QUORVEX_TEST_TMP) / (leaf + "-" + processToken());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& leaf) const { return (path_ / leaf).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace quorvex::test

/// Skips the test with a message when the shared sample recording is absent.
#define QX_REQUIRE_SAMPLE(var)                           \
    const auto var = ::quorvex::test::sampleRecording(); \
    if (var.empty()) GTEST_SKIP() << "shared sample recording not found under " QUORVEX_SHARED_DIR
