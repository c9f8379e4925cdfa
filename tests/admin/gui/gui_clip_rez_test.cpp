// Clips on image elements end to end under Xvfb with the real rez: movies made
// by the tests' RIFF writer and a sox tone play on a page; the test looks at the
// last frame, counts the script's "eStopped" events and reads the temporary WAV
// files the clips keep their sound in.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

#include "movie_files.h"
#include "process/temp_dir.h"
#include "rez_page_fixture.h"

namespace {

using gui_test::ColourBox;
using movie_files::Bytes;
using movie_files::Chunk;
using movie_files::Word;

const Bytes kSound(800, '\x21');

// Three 16 x 16 frames of 100 ms, red, green and blue, with sound between them.
Bytes ClipAvi() {
    const Bytes movie = Chunk("00db", movie_files::SolidFrame24(16, 16, 255, 0, 0)) + Chunk("01wb", kSound) +
                        Chunk("00db", movie_files::SolidFrame24(16, 16, 0, 255, 0)) + Chunk("01wb", kSound) +
                        Chunk("00db", movie_files::SolidFrame24(16, 16, 0, 0, 255));
    return movie_files::Riff("AVI ", {movie_files::HeaderList(100000, 3, 16, 16, true), Chunk("LIST", "movi" + movie)});
}

// The WAV file the clip's sound becomes.
Bytes ClipWav() {
    const Bytes body = "WAVEfmt " + Word(16) + movie_files::PcmFormat(8000) + "data" +
                       Word(static_cast<std::uint32_t>(2 * kSound.size())) + kSound + kSound;
    return "RIFF" + Word(static_cast<std::uint32_t>(body.size())) + body;
}

const char* const kClipPage =
    "<html><head><title>Clip page</title></head><body bgcolor=#ffffff>"
    "<table cellspacing=0><tr>"
    "<td width=40 height=40 bgcolor=#102030><a href=\"event://again\">"
    "<img name=clip src=\"clip.avi\" width=16 height=16 border=0 paused></a></td>"
    "<td width=40 height=40 bgcolor=#203040><a href=\"event://tone\">"
    "<img name=loop src=\"clip.AVI\" width=16 height=16 border=0 loop></a></td>"
    "<td width=40 height=40 bgcolor=#304050><a href=\"event://done\">"
    "<img name=tone src=\"tone.wav\" width=16 height=16 border=0 paused></a></td>"
    "</tr></table></body></html>";

const char* const kClipScript =
    "var stops = 0;\n"
    "var w = new GuiWindow(PAGE);\n"
    "w.listen('ePostOpen', function(s) { Console.print('open\\n'); w.control('clip').play(); });\n"
    "w.listen('eStopped', function(s) { Console.print('stopped ' + (++stops) + '\\n'); });\n"
    "w.listen('again', function(s) { w.control('clip').play(); });\n"
    "w.listen('tone', function(s) { w.control('tone').play(); });\n"
    "w.listen('done', function(s) { w.close(); });\n"
    "w.show();\n"
    "Console.print('closed ' + stops + '\\n');\n";

struct TempFile {
    std::string path;
    Bytes bytes;
    mode_t mode;
};

std::vector<TempFile> WavFiles(const std::string& folder) {
    std::vector<TempFile> files;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return files;
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wav") != 0) continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        (void)stat(path.c_str(), &info);
        files.push_back({path, movie_files::ReadAll(path), info.st_mode & 0777});
    }
    closedir(directory);
    return files;
}

class ClipWindows : public gui_test::RezPageFixture {
protected:
    // Like Start, with the clips' temporary files in a folder of the test.
    void StartWithTemp(const std::string& page, const std::string& script) {
        ASSERT_FALSE(server_.display().empty());
        const std::string path = package_.File("page.html", page);
        const std::string built =
            package_.Package("var GuiWindow = include('GuiWindow'); var PAGE = '" + path + "';\n" + script);
        ASSERT_FALSE(built.empty());
        auto environment = gui_test::OnDisplay(server_.display());
        environment.push_back("TMPDIR=" + temp_.path());
        rez_ = std::make_unique<gui_test::RunningRez>(package_.Command(built), environment);
    }
    QRect Cell(const QImage& shot, QRgb colour) {
        const QRect box = ColourBox(shot, colour);
        EXPECT_FALSE(box.isEmpty()) << "no cell of colour " << std::hex << colour;
        return box;
    }

    rez_test::TempDir temp_;
};

TEST_F(ClipWindows, ClipsShowTheirLastFrameReportTheirEndOnceAndKeepTheirSoundInPrivateFiles) {
    movie_files::WriteAll(package_.File("clip.avi", ""), ClipAvi());
    movie_files::WriteAll(package_.File("clip.AVI", ""), ClipAvi());
    const std::string tonePath = package_.File("tone.wav", "");
    ASSERT_TRUE(movie_files::WriteSoxWav(tonePath, 0.2));
    const Bytes tone = movie_files::ReadAll(tonePath);
    StartWithTemp(kClipPage, kClipScript);
    Line("open");
    Line("stopped 1");

    // Three clips loaded, three private sound files: two movie sounds and the tone.
    std::vector<TempFile> files = WavFiles(temp_.path());
    ASSERT_EQ(files.size(), 3u);
    unsigned movieSounds = 0, tones = 0;
    for (const TempFile& file : files) {
        EXPECT_EQ(file.mode, 0600u) << file.path;
        if (file.bytes == ClipWav()) ++movieSounds;
        if (file.bytes == tone) ++tones;
    }
    EXPECT_EQ(movieSounds, 2u);
    EXPECT_EQ(tones, 1u);

    const std::string window = x_.FindWindow("Clip page");
    ASSERT_FALSE(window.empty());
    QRect clip;
    const QImage shot = x_.WaitPixels(window, [&](const QImage& image) {
        clip = ColourBox(image, qRgb(0x10, 0x20, 0x30));
        return !clip.isEmpty() && !ColourBox(image, qRgb(0x30, 0x40, 0x50)).isEmpty();
    });
    gui_test::KeepScreenshot(shot, "clip-ended");
    // The last frame stays.
    const QRect blue = ColourBox(shot.copy(clip), qRgb(0, 0, 255));
    EXPECT_EQ(blue.size(), QSize(16, 16));
    const QRect closeCell = Cell(shot, qRgb(0x30, 0x40, 0x50));
    const QRect loopCell = Cell(shot, qRgb(0x20, 0x30, 0x40));

    // The looping clip's link plays the tone: a sound-only clip ends as soon as its sound starts.
    x_.Click(window, loopCell.left() + 8, loopCell.center().y());
    Line("stopped 2");
    // A clip played again starts over and ends once more, on its last frame.
    Act([&] { x_.Click(window, clip.left() + 8, clip.center().y()); }, "stopped 3");
    const QImage again = x_.Screenshot(window);
    EXPECT_EQ(ColourBox(again.copy(clip), qRgb(0, 0, 255)).size(), QSize(16, 16));
    // The tone's link closes the window, which stops the looping clip without an end report.
    x_.Click(window, closeCell.left() + 8, closeCell.center().y());
    Line("closed 3");
    Finish();
    EXPECT_TRUE(WavFiles(temp_.path()).empty());
}

}  // namespace
