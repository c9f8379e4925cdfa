// The clip player on its own and on an image element, offscreen on the test's
// thread (script and GUI thread at once): what is posted to the GUI thread runs
// while the test pumps Qt's events.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "admin/gui/movie/gui_movie.h"
#include "admin/gui/picture/gui_html_image.h"
#include "movie_files.h"
#include "page_fixture.h"
#include "process/temp_dir.h"

namespace {

using movie_files::Bytes;
using movie_files::Chunk;

Bytes ThreeFrameClip(std::uint32_t microseconds) {
    const Bytes movie = Chunk("00db", movie_files::SolidFrame24(4, 4, 255, 0, 0)) + Chunk("01wb", Bytes(64, '\x01')) +
                        Chunk("00db", movie_files::SolidFrame24(4, 4, 0, 255, 0)) +
                        Chunk("00db", movie_files::SolidFrame24(4, 4, 0, 0, 255));
    return movie_files::Riff("AVI ",
                             {movie_files::HeaderList(microseconds, 3, 4, 4, true), Chunk("LIST", "movi" + movie)});
}

// Pumps the GUI thread's events until done() holds (false after 30 s).
bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void CountEnd(guiMovie*, void* counter) { ++*static_cast<int*>(counter); }

class ClipPlayer : public PageFixture {
protected:
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = files.File(name);
        movie_files::WriteAll(path, bytes);
        return path;
    }
    rez_test::TempDir files;
};

TEST_F(ClipPlayer, KindsByExtension) {
    for (const char* clip : {"a.wav", "b.AVI", "c.avz", "d.x.Avz"}) EXPECT_TRUE(guiMovie::isMovie(sstring(clip))) << clip;
    for (const char* other : {"avi", "a.avi.png", "a.", "wav"}) EXPECT_FALSE(guiMovie::isMovie(sstring(other))) << other;
    guiMovie movie(page, sstring());
    EXPECT_FALSE(movie.loadFile(page, sstring(Write("noextension", ThreeFrameClip(1000)).c_str())));
    EXPECT_FALSE(movie.loadFile(page, sstring(Write("broken.avi", "RIFF....AVI ").c_str())));
    EXPECT_FALSE(movie.isValid());
}

TEST_F(ClipPlayer, EndsReportedOnceEachPlayNeverAfterStopAndTheSoundFileLastsUntilFreed) {
    guiMovie movie(page, sstring(Write("clip.avi", ThreeFrameClip(20000)).c_str()));
    ASSERT_TRUE(movie.hasVideo());
    ASSERT_TRUE(movie.hasAudio());
    int ends = 0;
    movie.onStopped(&CountEnd, &ends);
    const std::string sound = movie.getTempPath().c_str();
    struct stat info {};
    ASSERT_EQ(stat(sound.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(sound.substr(sound.size() - 4), ".wav");

    movie.play(0);
    ASSERT_TRUE(PumpUntil([&] { return ends == 1; }));
    // Played again: from the start, with its sound, and a new end.
    movie.play(0);
    ASSERT_TRUE(PumpUntil([&] { return ends == 2; }));
    EXPECT_EQ(stat(sound.c_str(), &info), 0);

    // A looping clip ends only when stopped, and then reports nothing.
    movie.play(1);
    movie.stop();
    QCoreApplication::processEvents();
    movie.resume();  // not playing: starts over once
    ASSERT_TRUE(PumpUntil([&] { return ends == 3; }));
    movie.stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(ends, 3);

    movie.freeMovie();
    EXPECT_NE(stat(sound.c_str(), &info), 0);
    EXPECT_FALSE(movie.isValid());
}

TEST_F(ClipPlayer, ASoundClipEndsAtOnceAndAnEmptyClipToo) {
    const std::string tone = files.File("tone.wav");
    ASSERT_TRUE(movie_files::WriteSoxWav(tone, 0.1));
    guiMovie movie(page, sstring(tone.c_str()));
    ASSERT_TRUE(movie.hasAudio());
    EXPECT_FALSE(movie.hasVideo());
    EXPECT_EQ(movie_files::ReadAll(movie.getTempPath().c_str()), movie_files::ReadAll(tone));
    int ends = 0;
    movie.onStopped(&CountEnd, &ends);
    movie.play(0);
    ASSERT_TRUE(PumpUntil([&] { return ends == 1; }));

    guiMovie empty(page, sstring());
    int emptyEnds = 0;
    empty.onStopped(&CountEnd, &emptyEnds);
    empty.play(0);
    ASSERT_TRUE(PumpUntil([&] { return emptyEnds == 1; }));
}

TEST_F(ClipPlayer, AnImageShowsTheFramesInOrderAndKeepsTheLast) {
    const std::string path = Write("clip.avi", ThreeFrameClip(100000));
    ASSERT_EQ(Load("<img name=c src=\"" + path + "\" width=4 height=4 border=0 paused>"), 1);
    auto* image = static_cast<guiHtmlImage*>(root->getNamed(sstring("c")));
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->isClip());
    EXPECT_TRUE(image->isPictureLoaded());
    std::vector<QRgb> seen;
    auto colour = [&] {
        const QImage picture = image->getPicture().toImage();
        return picture.isNull() ? QRgb(0) : picture.pixel(1, 1) & 0xFFFFFF;
    };
    image->play();
    ASSERT_TRUE(PumpUntil([&] {
        const QRgb now = colour();
        if (now != 0 && (seen.empty() || seen.back() != now)) seen.push_back(now);
        return now == 0x0000FF;
    }));
    // The frames show in order (one pump may carry two of them on a loaded
    // machine, so a colour can be missed, never reordered).
    const std::vector<QRgb> order{0xFF0000, 0x00FF00, 0x0000FF};
    std::size_t next = 0;
    for (const QRgb shown : seen) {
        while (next < order.size() && order[next] != shown) ++next;
        EXPECT_LT(next, order.size()) << std::hex << shown;
    }
    EXPECT_EQ(colour(), 0x0000FFu);
}

}  // namespace
