#pragma once
// guiMovie: plays a clip (".wav" sound, ".avi" or ".avz" movie) on an image
// element. The sound goes to a private temporary WAV file played by Qt; a play
// thread of the clip paces the frames, each shown for its own time.
//
// Every operation runs on the GUI thread. The play thread touches no element
// and no picture: it posts each frame index, the sound start and the end to the
// GUI thread, tagged with the playback they belong to, and the GUI thread drops
// what a later stop, play or load made stale. There is at most one play thread,
// and stop and freeMovie join it before anything it reads is changed or freed.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "admin/gui/movie/gui_movie_reader.h"
#include "runtime/text/sstring.h"

class QSoundEffect;
class ScriptObject;
class guiHtmlImage;

class guiMovie {
public:
    using StoppedFunction = void (*)(guiMovie*, void*);

    guiMovie(ScriptObject* owner, const sstring& path);
    ~guiMovie();
    guiMovie(const guiMovie&) = delete;
    guiMovie& operator=(const guiMovie&) = delete;

    // The extension (from the last ".", any case) is ".wav", ".avi" or ".avz".
    static bool isMovie(const sstring& path);
    // Frees the current clip first; false for a file the host cannot read, an
    // unknown extension or a movie without sound and frames.
    bool loadFile(ScriptObject* owner, const sstring& path);
    bool isValid() const { return hasAudioFlag || hasVideoFlag; }
    bool hasVideo() const { return hasVideoFlag; }
    bool hasAudio() const { return hasAudioFlag; }
    void setRenderTarget(guiHtmlImage* element) { target = element; }

    // Starts at the first frame; a running clip only changes its loop flag (and resumes).
    void play(int loop);
    void pause();
    void resume();
    // Ends the playback without reporting its end.
    void stop();
    // Called on the GUI thread when a playback ends by itself.
    void onStopped(StoppedFunction function, void* data);
    void freeMovie();

    // The temporary WAV file, or "" without sound.
    const sstring& getTempPath() const { return tempPath; }

private:
    struct Liveness;

    bool loadWav(ScriptObject* owner, const sstring& path);
    bool loadAvi(ScriptObject* owner, const sstring& path);
    // Writes the sound to a new temporary file and makes the sound object.
    bool keepSound(const unsigned char* bytes, unsigned length);
    void startThread(int loopFlag);
    void joinThread();
    void playThread(std::uint64_t generation);
    // Runs work on the GUI thread later, unless this playback is over by then.
    void post(std::uint64_t generation, std::function<void(guiMovie&)> work);
    void showFrame(unsigned index);

    // Guarded by lock; the play thread waits on wake.
    std::mutex lock;
    std::condition_variable wake;
    bool running = false;
    bool paused = false;
    bool loop = false;
    unsigned position = 0;

    // GUI thread only (the play thread reads them while it runs; they change only
    // with no play thread).
    bool hasAudioFlag = false;
    bool hasVideoFlag = false;
    sstring tempPath;
    QSoundEffect* sound = nullptr;
    VideoFrame* frames = nullptr;
    unsigned frameCount = 0;
    guiHtmlImage* target = nullptr;
    StoppedFunction stoppedCallback = nullptr;
    void* stoppedData = nullptr;
    std::uint64_t generation = 0;
    std::thread player;
    std::shared_ptr<Liveness> liveness;
};
