// Start-up, options, the master thread's runs and the clean-up after each.

#include "ca_master.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ca_config.h"
#include "ca_queue.h"
#include "ca_report.h"
#include "ca_trace.h"
#include "ca_url.h"
#include "ca_worker.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/net/socket.h"
#include "library/nls/catalog.h"
#include "library/text/strings.h"
#include "library/time/clock.h"
#include "runtime/text/locales.h"

// Start of the current run in seconds. The master thread sets it again after the URLs are
// reloaded, so the time limit and the summary count from the new run and not from program start.
std::atomic<std::time_t> g_ca_timestarted{0};
// Set by the master thread as its last act. That thread is detached, so polling this is how CAMain
// learns that it has finished.
std::atomic<int> done{0};

namespace {

constexpr int kMainThreadType = 3;
HTLibraryConfig *agent_library_config = nullptr;
std::string WWW_locpath;
// Written by clean_up before done is set and read by CAMain after it, so the plain bool needs no
// lock of its own.
bool all_workers_deleted = false;

void sleep_second() { usleep(1000 * 1000); }

HTThdGlobals *store_agent_config(int, int, HTThdGlobals *record) {
    if (record != nullptr) record->config = agent_library_config;
    return record;
}

void discard_agent_config(int, int, HTThdGlobals *) {}

void usage() {
    CASetTraceStream(stderr);
    std::fputs(nlsGetString(4, 1, 938, "Usage: prewarm [ options ... ]\n"), stderr);
    std::fputs(nlsGetString(4, 1, 939, "       where options include:\n"), stderr);
    std::fputs(nlsGetString(4, 1, 940, "         -r    <proxy config file>\n"), stderr);
    std::fputs(nlsGetString(4, 1, 941, "         -vv   <verbose mode>\n"), stderr);
}

void start_work(HTThdGlobals *record) {
    HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_SESSION, record);
    HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
}

void end_work(HTThdGlobals *record) {
    HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
    HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_SESSION, record);
}

// Has to run before clean_up, which empties the queue and may delete the workers added up here.
// With 3 URLs still queued and 2 failures, the last count is 5.
void write_summary() {
    int loaded = 0, failed = 0;
    for (int i = 0; i < workerCount; ++i) {
        if (workerThreads[i] == nullptr) continue;
        loaded += workerThreads[i]->successes();
        failed += workerThreads[i]->failures();
    }
    // A URL that got no answer was not processed any more than one still queued.
    const CASummaryCounts counts{ac.configured_urls, ac.urls_at_load - ac.configured_urls, loaded,
                                 (urlQueue != nullptr ? urlQueue->getLength() : 0) + failed};
    CAWriteSummary(g_ca_timestarted.load(), counts);
}

// Called at the end of a run, while ac.repeat still counts that run: 1 means the last one, and the
// workers are stopped and deleted; any other value keeps them for the next run. Both cases empty
// processedUrls and the queue, so a reload starts from nothing.
void clean_up() {
    const bool last_run = ac.repeat == 1;
    int deleted = 0;
    if (last_run) {
        for (int i = 0; i < workerCount; ++i) {
            CATrace("Stopping.... client thread #%d.\n", i + 1);
            workerThreads[i]->stop();
        }
        // All workers are told to stop before this shared wait, so those that end within a second
        // cost one wait between them and not one each.
        sleep_second();
        for (int i = 0; i < workerCount; ++i) {
            CATrace("Deleting.... client thread #%d.\n", i + 1);
            if (workerThreads[i]->areYouRunning()) sleep_second();
            if (workerThreads[i]->areYouRunning()) continue;  // still reading: left alone
            delete workerThreads[i];
            workerThreads[i] = nullptr;
            // A worker skipped above leaves this count short of workerCount. all_workers_deleted
            // is then false, and CAMain exits without freeing the queue that worker may still use.
            ++deleted;
        }
    } else {
        CATrace("Reporting... Skip deleting thread for following runs\n");
    }
    CATrace("Flushing.... remove all processed URLs.\n");
    processedUrls.clear();
    CATrace("Flushing.... remove all non-processed URLs.\n");
    while (CAURL *url = urlQueue->dequeue()) delete url;
    all_workers_deleted = last_run && deleted == workerCount;
}

void one_run() {
    while (true) {
        updatetimeRep(0);
        const long elapsed = static_cast<long>(std::time(nullptr) - g_ca_timestarted.load());
        CATrace("Master......  time now=%lds, maxruntime=%d\n", elapsed, ac.max_runtime);
        // A limit of 0 means none. The test is strict: with 60, a check at 60 seconds lets the run
        // go on and one at 61 ends it, even with URLs still queued.
        if (ac.max_runtime > 0 && elapsed > ac.max_runtime) {
            CATrace("Master...... TIME's UP! we have to go...\n");
            CATrace("Master......  now=%lds, maxruntime=%d\n", elapsed, ac.max_runtime);
            write_summary();
            clean_up();
            CATrace("Master...... all threads done - we outta here!\n");
            return;
        }
        // An empty queue alone does not end the run, because a worker still on a page may queue
        // the links it finds there.
        if (urlQueue->empty()) {
            CATrace("Master...... queue is empty.\n");
            bool busy = false;
            for (int i = 0; i < workerCount; ++i) {
                if (!workerThreads[i]->areYouBusy()) continue;
                CATrace("Master...... worker thread #%d is still busy.\n", i + 1);
                busy = true;
            }
            if (!busy) {
                write_summary();
                clean_up();
                CATrace("Master...... all threads done - we're outta here!\n");
                return;
            }
        }
        sleep_second();
        CAWorkerThread::resetCountPerSecond(ac.requests_per_second);
    }
}

// Spaces the runs by max_runtime: with 60 and a run done after 20 seconds, this sleeps about 40
// more. It returns at once when no limit is set.
void wait_out_the_period() {
    while (ac.max_runtime > 0 && std::time(nullptr) - g_ca_timestarted.load() < ac.max_runtime) sleep_second();
}

void *master_thread(void *) {
    HTThdGlobals *record = HTInitThd(HT_THREAD_WORKER);
    CABlockSignals();
    CATrace("The locale is set to %s.\n", prewarm_LocaleString);
    if (ac.repeat <= 0) {
        CATrace("Starting.... Will run for ever!!\n");
        while (true) {
            start_work(record);
            one_run();
            wait_out_the_period();
            end_work(record);
            ac.reloadURLs(urlQueue);
            g_ca_timestarted = std::time(nullptr);
        }
    }
    CATrace("Starting.... Will run for %d times!!\n", ac.repeat);
    while (ac.repeat > 0) {
        start_work(record);
        one_run();
        if (ac.repeat > 1) wait_out_the_period();
        end_work(record);
        // Lowered only after one_run and the wait, since clean_up and the test above both need the
        // current run included. From 3, the passes see 3, 2 and 1, and only the last one deletes
        // the workers.
        --ac.repeat;
        if (ac.repeat > 0) ac.reloadURLs(urlQueue);
        g_ca_timestarted = std::time(nullptr);
    }
    HTEndThd(HT_THREAD_WORKER, record);
    done = 1;
    return nullptr;
}

// A number option's value: 0 or less is 0.
int clamped(const char *text) {
    // Text that does not start with a number also gives 0, because atoi does: "abc" and "-5" end
    // up the same.
    const int value = std::atoi(text);
    return value > 0 ? value : 0;
}

}  // namespace

int CAMain(int argc, char **argv) {
    g_ca_hits_filename.clear();
    g_catrace_filename.clear();
    g_ca_service_prefix.clear();
    g_ca_timestarted = std::time(nullptr);
    initializeCaseTables();

    HTInitAll(0, 0);
    HTThdGlobals *main_record = HTInitThd(kMainThreadType);
    CABlockSignals();

    if (const char *locales = std::getenv("VELM_LOCALES")) {
        // putenv keeps the pointer instead of copying the text, so the string lives at file level;
        // a local one would leave the environment pointing at freed memory.
        WWW_locpath = std::string("LOCPATH=") + locales;
        putenv(WWW_locpath.data());
    }
    if (LOCALE *locale = Locale_GetDefault()) {
        char name[LOCALE_NAME_BUFFER] = {};
        Locale_ToString(locale, name);
        std::snprintf(prewarm_LocaleString, sizeof prewarm_LocaleString, "%s", name[0] != '\0' ? name : "en_US");
    } else {
        std::snprintf(prewarm_LocaleString, sizeof prewarm_LocaleString, "en_US");
    }

    agent_library_config = HTLibraryConfig_new();
    HTWorkThread_addModule("Cache agent config manager", store_agent_config, discard_agent_config, nullptr, nullptr);

    urlQueue = new CAQueue(true);
    updatetimeRep(0);

    std::string config_path;
    bool have_path = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "-vv") {
            ac.trace = stderr;
            CASetTraceStream(stderr);
        } else if (option == "-r" && has_value && argv[i + 1][0] != '-') {
            config_path = argv[++i];
            // A relative path is tied to the start directory: "conf/p.conf" started in /srv
            // becomes "/srv/conf/p.conf". If getcwd fails, the path stays relative.
            if (config_path[0] != '/') {
                char directory[4096];
                if (getcwd(directory, sizeof directory) != nullptr) config_path = std::string(directory) + "/" + config_path;
            }
            have_path = true;
        } else if (option == "-debug" && has_value) {
            ac.debugModule(argv[++i]);
        } else if (option == "-rp" && has_value) {
            ac.repeat = clamped(argv[++i]);
        } else if (option == "-rps" && has_value) {
            ac.requests_per_second = clamped(argv[++i]);
        } else if (option == "-mc" && has_value) {
            ac.max_connections = clamped(argv[++i]);
        } else {
            // Also reached by a known option that lacks its value, and by -r followed by something
            // that starts with a dash.
            usage();
            return 1;
        }
    }

    if (!ac.load(urlQueue, have_path ? config_path.c_str() : nullptr)) return 1;

    HTSocketQueue_init(ac.num_clients);
    CAStartWorkers();
    pthread_t master;
    if (pthread_create(&master, nullptr, master_thread, nullptr) != 0) {
        std::fprintf(stderr, "prewarm: pthread_create for the master thread: %s\n", std::strerror(errno));
        return 1;
    }
    pthread_detach(master);
    while (done.load() == 0) sleep_second();

    HTEndThd(kMainThreadType, main_record);
    if (!all_workers_deleted) {
        // A worker still reads: the program ends without the static
        // destructors, which it would race; the summary goes in place first.
        ac.finishSummary();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Reached only when every worker was deleted, so no worker is left to use the queue.
    delete urlQueue;
    urlQueue = nullptr;
    return 0;
}
