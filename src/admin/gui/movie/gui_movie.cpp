/*
 * Loads a sound or movie clip and plays it with a pacing thread that hands its work to the GUI
 * thread. Loading puts the sound in a temporary file and the frames in an array, which then stay
 * unchanged while the thread runs. The thread and the controls share running, paused, loop and
 * position under the lock, and a change to them is signalled through wake. A start or a stop
 * raises generation, and posted work runs only while its own number is still the current one.
 */
#include "admin/gui/movie/gui_movie.h"

#include <QCoreApplication>
#include <QSoundEffect>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "admin/gui/gui_component.h"
#include "admin/gui/picture/gui_html_image.h"
#include "admin/gui/qt_bridge.h"
#include "runtime/text/istring.h"

// Shared with every posted call: cleared when the clip goes, so a call that
// arrives later finds no clip.
struct guiMovie::Liveness {
    guiMovie* movie;
};

namespace {

enum class ClipKind { None, Sound, Movie };

ClipKind kindOf(const sstring& path) {
    // Only the last dot counts, so "a.wav.bak" is no clip, and neither is a name without a dot.
    const unsigned dot = path.rfind(static_cast<unsigned short>('.'));
    if (dot == sstring::npos) return ClipKind::None;
    const istring extension(path.subString(dot));
    if (extension == ".wav") return ClipKind::Sound;
    if (extension == ".avi" || extension == ".avz") return ClipKind::Movie;
    return ClipKind::None;
}

// A new private file "…XXXXXX.wav" in TMPDIR (or the system's directory), mode
// 0600 and a name nobody can guess; "" when it cannot be made or written.
std::string writeTemporaryWav(const unsigned char* bytes, unsigned length) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : P_tmpdir) + "/rezclipXXXXXX.wav";
    // The 4 is the length of ".wav", which mkstemps leaves in place behind the six characters it
    // fills in.
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) return std::string();
    unsigned written = 0;
    while (written < length) {
        // write may take fewer bytes than it is given, so the loop goes on from what was written.
        // A signal only repeats the call; another error ends the loop, and the short file is
        // removed below.
        const ssize_t n = ::write(fd, bytes + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<unsigned>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (written == length && closed) return name;
    (void)::unlink(name.c_str());
    return std::string();
}

}  // namespace

guiMovie::guiMovie(ScriptObject* owner, const sstring& path) : liveness(std::make_shared<Liveness>(Liveness{this})) {
    if (path.getLength() != 0) (void)loadFile(owner, path);
}

guiMovie::~guiMovie() {
    // The thread is joined here, so nothing new is posted after this. Calls still queued then find
    // the null pointer set below.
    freeMovie();
    liveness->movie = nullptr;
}

bool guiMovie::isMovie(const sstring& path) { return kindOf(path) != ClipKind::None; }

bool guiMovie::loadFile(ScriptObject* owner, const sstring& path) {
    freeMovie();
    switch (kindOf(path)) {
    case ClipKind::Sound: return loadWav(owner, path);
    case ClipKind::Movie: return loadAvi(owner, path);
    case ClipKind::None: return false;
    }
    return false;
}

bool guiMovie::keepSound(const unsigned char* bytes, unsigned length) {
    const std::string file = writeTemporaryWav(bytes, length);
    if (file.empty()) return false;
    // Remembered so that freeMovie can delete the file; the sound object is given its path, not
    // the bytes.
    tempPath = sstring(file.c_str());
    sound = new QSoundEffect();
    sound->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    return true;
}

bool guiMovie::loadWav(ScriptObject* owner, const sstring& path) {
    unsigned char* data = nullptr;
    unsigned length = 0;
    if (pGUI == nullptr || !pGUI->loadBytes(owner, path, &data, &length)) return false;
    const bool kept = keepSound(data, length);
    std::free(data);
    if (!kept) return false;
    hasAudioFlag = true;
    hasVideoFlag = false;
    return true;
}

bool guiMovie::loadAvi(ScriptObject* owner, const sstring& path) {
    hasAudioFlag = hasVideoFlag = false;
    unsigned char* data = nullptr;
    unsigned length = 0;
    if (pGUI == nullptr || !pGUI->loadBytes(owner, path, &data, &length)) return false;
    unsigned char* wav = nullptr;
    unsigned wavLength = 0;
    const bool found = loadVideo(data, length, &wav, &wavLength, &frames, &frameCount);
    std::free(data);
    if (wav != nullptr) {
        // A sound that cannot be kept is silent; the frames still play.
        (void)keepSound(wav, wavLength);
        std::free(wav);
    }
    // Follows the length found in the movie, so it is also true when keepSound failed; the posted
    // sound start therefore checks for a null sound.
    hasAudioFlag = wavLength != 0;
    hasVideoFlag = frames != nullptr;
    return found;
}

void guiMovie::play(int loopFlag) {
    {
        std::lock_guard<std::mutex> guard(lock);
        loop = loopFlag != 0;
        if (running) {
            paused = false;
            wake.notify_all();
            return;
        }
    }
    // Called with the lock released, because startThread takes it again and first joins a thread
    // that may need it to finish.
    startThread(loopFlag);
}

void guiMovie::startThread(int loopFlag) {
    // A thread that ended by itself is still joinable, and assigning a new std::thread over it
    // would terminate the process.
    joinThread();
    ++generation;
    {
        std::lock_guard<std::mutex> guard(lock);
        running = true;
        paused = false;
        loop = loopFlag != 0;
        position = 0;
    }
    player = std::thread(&guiMovie::playThread, this, generation);
}

void guiMovie::pause() {
    std::lock_guard<std::mutex> guard(lock);
    if (!running || paused) return;
    paused = true;
    wake.notify_all();
}

void guiMovie::resume() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (running) {
            paused = false;
            wake.notify_all();
            return;
        }
    }
    // A clip that is not playing starts over, once.
    startThread(0);
}

void guiMovie::stop() {
    // What the playback posted and has not yet been done is dropped with it.
    ++generation;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Changed under the lock so that the thread cannot test its wait condition, miss this and
        // then sleep on.
        running = false;
        wake.notify_all();
    }
    joinThread();
    if (sound != nullptr) sound->stop();
}

void guiMovie::joinThread() {
    if (player.joinable()) player.join();
}

void guiMovie::onStopped(StoppedFunction function, void* data) {
    stoppedCallback = function;
    stoppedData = data;
}

void guiMovie::freeMovie() {
    // Must come first: the play thread reads the frames freed below. Everything is reset
    // afterwards, so a second call finds nothing to free.
    stop();
    freeVideoFrames(frames, frameCount);
    frames = nullptr;
    frameCount = 0;
    delete sound;
    sound = nullptr;
    if (tempPath.getLength() != 0) (void)::unlink(tempPath.c_str());
    tempPath = sstring();
    hasAudioFlag = hasVideoFlag = false;
}

void guiMovie::post(std::uint64_t playback, std::function<void(guiMovie&)> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(
        application,
        [alive = liveness, playback, work = std::move(work)] {
            // The shared Liveness outlives the clip, so the pointer is tested before the clip's
            // generation is read.
            if (alive->movie != nullptr && alive->movie->generation == playback) work(*alive->movie);
        },
        Qt::QueuedConnection);
}

void guiMovie::showFrame(unsigned index) {
    if (target != nullptr && index < frameCount && frames[index].picture != nullptr)
        target->setMovieFrame(frames[index].picture);
}

void guiMovie::playThread(std::uint64_t playback) {
    // Held through the whole loop except inside the two waits, which is where the controls get
    // their turn.
    std::unique_lock<std::mutex> guard(lock);
    bool endedByItself = false;
    while (running) {
        if (paused) {
            wake.wait(guard, [&] { return !running || !paused; });
            continue;
        }
        if (hasAudioFlag && position == 0)
            post(playback, [](guiMovie& movie) {
                if (movie.sound == nullptr) return;
                // From the start, also at the wrap of a looping clip.
                movie.sound->stop();
                movie.sound->play();
            });
        if (!hasVideoFlag) {
            running = false;
            endedByItself = true;
            break;
        }
        const unsigned shown = position++;
        // frameCount is a capacity: 20 frames lie in 32 entries, and the empty picture at index 20
        // ends the clip.
        if (shown >= frameCount || frames[shown].picture == nullptr) {
            running = false;
            endedByItself = true;
            break;
        }
        // Back at 0, the next round posts the sound start again, so sound and frames restart
        // together.
        if (loop && (position >= frameCount || frames[position].picture == nullptr)) position = 0;
        post(playback, [shown](guiMovie& movie) { movie.showFrame(shown); });
        // A pause cuts this wait short. As position has already moved on, resuming continues with
        // the next frame.
        const auto duration = std::chrono::milliseconds(frames[shown].duration);
        (void)wake.wait_for(guard, duration, [&] { return !running || paused; });
    }
    guard.unlock();
    // Not set when stop cleared running, so a stopped playback reports no end.
    if (endedByItself)
        post(playback, [](guiMovie& movie) {
            if (movie.stoppedCallback != nullptr) movie.stoppedCallback(&movie, movie.stoppedData);
        });
}
