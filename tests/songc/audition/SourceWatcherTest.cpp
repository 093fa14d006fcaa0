/*
 * Checks on real files in a temporary folder which operations the watcher reports as a change.
 * Each test fills a folder, watches the source and the sample, touches files, then asks changed()
 * twice. The first answer must match the operation; the second must be false, since asking uses up
 * the report.
 */
#include "songc/audition/SourceWatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class SourceWatcherTest : public ::testing::Test {
public:
    void SetUp() override {
        char pattern[] = "/tmp/songc-watch-XXXXXX";
        // mkdtemp writes the unique name over the Xs in place, so the pattern has to be a writable
        // array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fill("first");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // A fresh folder with a source, a sample and an unrelated file.
    void fill(const std::string& name) {
        // path() and write() follow this member, so fill() must run before the paths to watch are
        // built.
        folder = root + "/" + name;
        std::filesystem::create_directories(folder);
        write("song.yaml", "a");
        write("kick.wav", "b");
        write("notes.txt", "c");
    }
    std::string path(const std::string& name) const { return folder + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the next step.
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
    }

    std::string root, folder;
};

TEST_F(SourceWatcherTest, ABurstOfSavesIsOneChange) {
    SourceWatcher watcher;
    watcher.watch({path("song.yaml"), path("kick.wav")});
    EXPECT_FALSE(watcher.changed());
    // An editor writing twice, and a sample touched with it.
    write("song.yaml", "a2");
    write("song.yaml", "a3");
    write("kick.wav", "b2");
    EXPECT_TRUE(watcher.changed());
    EXPECT_FALSE(watcher.changed());
}

TEST_F(SourceWatcherTest, WhatCountsAsAChange) {
    struct Case {
        const char* what;
        void (*act)(const SourceWatcherTest&);
        bool changed;
    };
    const Case cases[] = {
        {"a new file renamed over the source",
         [](const SourceWatcherTest& t) {
             t.write("song.yaml.tmp", "new");
             // The watched name now leads to a different file, not to the old one rewritten.
             std::filesystem::rename(t.path("song.yaml.tmp"), t.path("song.yaml"));
         },
         true},
        {"a watched sample deleted",
         [](const SourceWatcherTest& t) { std::filesystem::remove(t.path("kick.wav")); }, true},
        {"another file of the folder written",
         [](const SourceWatcherTest& t) { t.write("notes.txt", "c2"); }, false},
    };
    for (const Case& c : cases) {
        fill(c.what);
        SourceWatcher watcher;
        watcher.watch({path("song.yaml"), path("kick.wav")});
        c.act(*this);
        EXPECT_EQ(watcher.changed(), c.changed) << c.what;
        EXPECT_FALSE(watcher.changed()) << c.what;
    }
}

}  // namespace
