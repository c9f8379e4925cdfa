/* Test plug-ins for the proxy host. They link nothing of libvorvane: the
 * calls resolve inside the host's process. The step plug-in runs the
 * commands of its init string, separated by ';':
 *   show NAME            write "NAME=value\n" (or "NAME rc=N len=L\n")
 *   bin NAME             write "NAME len=L rc=N\n" from HTBINXTRACT
 *   set NAME=VALUE       HTSET
 *   binset NAME=VALUE    HTBINSET
 *   var NAME=VALUE       htsetvar, mode 2 (varm M NAME=VALUE: mode M)
 *   replace M NAME=VALUE HTREPLACE with mode M (no "=": a deletion)
 *   write TEXT           HTWRITE
 *   read                 HTREAD the whole body; write "read=N rc=R\n" and the body
 *   exec PATH / file PATH / proxy URL / noauth URL / supply LABEL
 *   proxy URL BODY / noauth URL BODY   the forward with a body of the plug-in's own
 *   auth                 HTAUTHEN; write "auth rc=N\n"
 *   log{e,a,v,t} TEXT    the log calls
 *   async URL[,URL]      start each, wait, write "async STATUS...\n"
 *   misuse               write the return codes of misused calls
 *   pool / cache URL     the pool calls / a cache entry stored, read and invalidated
 *   rcvar NAME           the last call's return code as a user variable
 *   count NAME           htgetvarint, kept as "NAME=value rc=R\n" until counts writes them all
 *   rc N                 the entry's return code (default 0) */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorvane_api.h"

static void out(void *h, const char *text) {
    unsigned long length = strlen(text);
    long rc = 0;
    if (length > 0) HTWRITE(h, text, &length, &rc);
}

/* Reads the request body into buffer with HTREAD until it ends or fills the
   buffer; the bytes read, with the last rc in *rc. */
static unsigned long read_body(void *h, char *buffer, unsigned long size, long *rc) {
    unsigned long total = 0;
    do {
        unsigned long chunk = size - total;
        if (chunk == 0) break;
        HTREAD(h, buffer + total, &chunk, rc);
        if (*rc == 0 || *rc == 8) total += chunk;
    } while (*rc == 0);
    return total;
}

static void show(void *h, const char *name) {
    char value[8192];
    unsigned long name_length = strlen(name), size = sizeof value;
    long rc = 0;
    char line[8400];
    HTXTRACT(h, name, &name_length, value, &size, &rc);
    if (rc == 0) snprintf(line, sizeof line, "%s=%s\n", name, value);
    else snprintf(line, sizeof line, "%s rc=%ld len=%lu\n", name, rc, size);
    out(h, line);
}

static void split(char *text, char **name, char **value) {
    char *equals = strchr(text, '=');
    *name = text;
    *value = NULL;
    if (equals != NULL) {
        *equals = '\0';
        *value = equals + 1;
    }
}

static void async_run(void *h, char *urls) {
    void *async = NULL;
    long rc = 0;
    struct HTAsyncRequest requests[8];
    int count = 0;
    char line[256];
    HTCREATASYN(h, &async, &rc);
    for (char *url = strtok(urls, ","); url != NULL && count < 8; url = strtok(NULL, ",")) {
        requests[count].url = url;
        requests[count].async = async;
        requests[count].status = 0;
        HTSTARTHTTPR(h, &requests[count], async, &rc);
        ++count;
    }
    HTWAITASYN(h, async, &rc);
    snprintf(line, sizeof line, "async wait rc=%ld", rc);
    out(h, line);
    for (int i = 0; i < count; ++i) {
        snprintf(line, sizeof line, " %ld", requests[i].status);
        out(h, line);
    }
    out(h, "\n");
    HTDELASYN(h, async, &rc);
}

static void pool_calls(void *h) {
    char line[512];
    char *a = HTMPSTRDUP(h, "left");
    char *joined = HTMPSTRCAT(h, a, "+right");
    char *only = HTMPSTRCAT(h, NULL, "second");
    long *zeros = HTMPCALLOC(h, 4, sizeof(long));
    void *none = HTMPMALLOC(h, 0);
    snprintf(line, sizeof line, "pool %s %s %ld%ld%ld%ld %s\n", joined, only, zeros[0], zeros[1], zeros[2], zeros[3],
             none == NULL ? "null" : "memory");
    HTMPFREE(h);
    out(h, line);
}

/* Stores an entry in the proxy's cache, reads it back, invalidates it. */
static void cache_calls(void *h, const char *url) {
    char line[512], data[64] = {0}, headers[64] = {0};
    unsigned long url_length = strlen(url), data_length = 5, header_length = 9;
    long rc = 0, found = -1, flag = 0, shared = -1, mode = 0;
    void *entry = NULL;
    CCCREATE(url, &url_length, &entry, NULL, NULL, NULL, &rc);
    long created = rc;
    CCWRITE(entry, "hello", &data_length, "X-Entry:1", &header_length, &flag, &rc);
    long written = rc;
    CCUNLOCK(entry, NULL, &rc);
    CCLOOKUP(url, &url_length, &found, &rc);
    long looked = found;
    CCLOCK(url, &url_length, &mode, &entry, &shared, &rc);
    data_length = sizeof data - 1;
    header_length = sizeof headers - 1;
    CCREAD(entry, data, &data_length, headers, &header_length, &rc);
    long read = rc;
    CCUNLOCK(entry, NULL, &rc);
    CCINVAL(url, &url_length, &rc);
    long invalidated = rc;
    CCLOOKUP(url, &url_length, &found, &rc);
    unsigned long zero = 0;
    long missing;
    CCDELETE(url, &zero, &missing);
    snprintf(line, sizeof line, "cache create=%ld write=%ld found=%ld shared=%ld read=%ld %s|%s inval=%ld after=%ld/%ld bad=%ld\n",
             created, written, looked, shared, read, headers, data, invalidated, found, rc, missing);
    out(h, line);
}

static void misuse(void *h) {
    char line[512], buffer[16];
    unsigned long zero = 0, size = sizeof buffer, length = 3;
    long rc = -5, mode = 0;
    HTXTRACT(h, "URL", &length, buffer, &size, NULL); /* nothing happens */
    HTXTRACT(h, "URL", &zero, buffer, &size, &rc);
    long extract_zero = rc;
    HTSUPLBL(h, "x", &length, &rc);
    long label_step = rc;
    HTAUTHEN(h, &rc);
    long auth_step = rc;
    HTREAD(h, buffer, &zero, &rc);
    long read_zero = rc;
    HTREPLACE(h, NULL, &length, "v", &length, &mode, &rc);
    long replace_null = rc;
    HTREST(&rc);
    long restart = rc;
    HTURLRW(h, buffer, &size, buffer, buffer, buffer, &rc);
    long rewrite = rc;
    snprintf(line, sizeof line, "misuse extract=%ld label=%ld auth=%ld read=%ld replace=%ld restart=%ld urlrw=%ld\n",
             extract_zero, label_step, auth_step, read_zero, replace_null, restart, rewrite);
    out(h, line);
}

void vv_script(void *h, long *rc_out) {
    char init[4096];
    unsigned long name_length = 11, size = sizeof init;
    long rc = 0, result = 0;
    char counted[1024] = "";
    HTXTRACT(h, "INIT_STRING", &name_length, init, &size, &rc);
    if (rc != 0) init[0] = '\0';
    char *save = NULL;
    for (char *command = strtok_r(init, ";", &save); command != NULL; command = strtok_r(NULL, ";", &save)) {
        while (*command == ' ') ++command;
        char *argument = strchr(command, ' ');
        if (argument != NULL) *argument++ = '\0';
        else argument = command + strlen(command);
        char *name, *value;
        unsigned long a_length, b_length;
        char line[512];
        if (strcmp(command, "show") == 0) {
            show(h, argument);
        } else if (strcmp(command, "bin") == 0) {
            char buffer[256];
            unsigned long buffer_size = sizeof buffer;
            a_length = strlen(argument);
            HTBINXTRACT(h, argument, &a_length, buffer, &buffer_size, &rc);
            snprintf(line, sizeof line, "%s len=%lu rc=%ld\n", argument, buffer_size, rc);
            out(h, line);
        } else if (strcmp(command, "set") == 0 || strcmp(command, "binset") == 0) {
            split(argument, &name, &value);
            a_length = strlen(name);
            b_length = value != NULL ? strlen(value) : 0;
            if (command[0] == 's') HTSET(h, name, &a_length, value != NULL ? value : "", &b_length, &rc);
            else HTBINSET(h, name, &a_length, value != NULL ? value : "", &b_length, &rc);
        } else if (strcmp(command, "var") == 0) {
            long mode = 2;
            split(argument, &name, &value);
            rc = htsetvar(h, name, value != NULL ? value : "", &mode);
        } else if (strcmp(command, "varm") == 0) {
            long mode = strtol(argument, &argument, 10);
            while (*argument == ' ') ++argument;
            split(argument, &name, &value);
            rc = htsetvar(h, name, value != NULL ? value : "", &mode);
        } else if (strcmp(command, "replace") == 0) {
            long mode = strtol(argument, &argument, 10);
            while (*argument == ' ') ++argument;
            split(argument, &name, &value);
            a_length = strlen(name);
            b_length = value != NULL ? strlen(value) : 0;
            HTREPLACE(h, name, &a_length, value, value != NULL ? &b_length : NULL, &mode, &rc);
        } else if (strcmp(command, "write") == 0) {
            out(h, argument);
        } else if (strcmp(command, "read") == 0) {
            static char body[1 << 16];
            unsigned long total = read_body(h, body, sizeof body, &rc);
            snprintf(line, sizeof line, "read=%lu rc=%ld\n", total, rc);
            out(h, line);
            a_length = total;
            if (total > 0) HTWRITE(h, body, &a_length, &rc);
        } else if (strcmp(command, "readvar") == 0) {
            /* Reads the body without answering: its length becomes a response header. */
            static char body[1 << 16];
            unsigned long total = read_body(h, body, sizeof body, &rc);
            snprintf(line, sizeof line, "%lu rc=%ld", total, rc);
            a_length = 18;
            b_length = strlen(line);
            HTSET(h, "HTTP_X-Read-Length", &a_length, line, &b_length, &rc);
        } else if (strcmp(command, "exec") == 0 || strcmp(command, "file") == 0) {
            a_length = strlen(argument);
            if (command[0] == 'e') HTEXEC(h, argument, &a_length, &rc);
            else HTFILE(h, argument, &a_length, &rc);
        } else if (strcmp(command, "proxy") == 0 || strcmp(command, "noauth") == 0) {
            char *body = strchr(argument, ' ');
            if (body != NULL) *body++ = '\0';
            a_length = strlen(argument);
            b_length = body != NULL ? strlen(body) : 0;
            if (command[0] == 'p') HTPROXY(h, argument, &a_length, body, body != NULL ? &b_length : NULL, &rc);
            else HTNOAUPXY(h, argument, &a_length, body, body != NULL ? &b_length : NULL, &rc);
        } else if (strcmp(command, "supply") == 0) {
            a_length = strlen(argument);
            HTSUPLBL(h, argument, &a_length, &rc);
        } else if (strcmp(command, "auth") == 0) {
            HTAUTHEN(h, &rc);
            snprintf(line, sizeof line, "auth rc=%ld\n", rc);
            out(h, line);
        } else if (strncmp(command, "log", 3) == 0) {
            a_length = strlen(argument);
            if (command[3] == 'e') HTLOGE(h, argument, &a_length, &rc);
            if (command[3] == 'a') HTLOGA(h, argument, &a_length, &rc);
            if (command[3] == 'v') HTLOGV(h, argument, &a_length, &rc);
            if (command[3] == 't') HTLOGT(h, argument, &a_length, &rc);
        } else if (strcmp(command, "async") == 0) {
            async_run(h, argument);
        } else if (strcmp(command, "pool") == 0) {
            pool_calls(h);
        } else if (strcmp(command, "cache") == 0) {
            cache_calls(h, argument);
        } else if (strcmp(command, "misuse") == 0) {
            misuse(h);
        } else if (strcmp(command, "rcvar") == 0) {
            long mode = 2;
            snprintf(line, sizeof line, "%ld", rc);
            htsetvar(h, argument, line, &mode);
        } else if (strcmp(command, "count") == 0) {
            /* Kept, not written: a write in between would be counted itself. */
            long number = -1;
            const long answered = htgetvarint(h, argument, &number);
            const size_t used = strlen(counted);
            snprintf(counted + used, sizeof counted - used, "%s=%ld rc=%ld\n", argument, number, answered);
        } else if (strcmp(command, "counts") == 0) {
            out(h, counted);
        } else if (strcmp(command, "showrc") == 0) {
            snprintf(line, sizeof line, "rc=%ld\n", rc);
            out(h, line);
        } else if (strcmp(command, "rc") == 0) {
            result = strtol(argument, NULL, 10);
        }
    }
    *rc_out = result;
}

void vv_init(void *h, long *major, long *minor, long *rc) {
    (void)major;
    (void)minor;
    vv_script(h, rc);
}

/* A transmogrifier that upper-cases the body. */
static int correlator;
void *tr_open(void *request, long *rc) {
    long open_rc = 0;
    htopen(request, &open_rc);
    *rc = 200;
    return &correlator;
}
void tr_write(void *request, const char *data, unsigned long *length, void *corr, long *rc) {
    char *copy = malloc(*length);
    (void)corr;
    for (unsigned long i = 0; i < *length; ++i) copy[i] = (data[i] >= 'a' && data[i] <= 'z') ? (char)(data[i] - 32) : data[i];
    HTWRITE(request, copy, length, rc);
    free(copy);
}
void tr_close(void *request, void *corr, long *rc) {
    (void)corr;
    htclose(request, rc);
}
void tr_error(void *request, void *corr, long *rc) {
    (void)request;
    (void)corr;
    *rc = 0;
}
/* A transmogrifier whose open refuses: the body must pass unchanged. */
void *tr_refuse(void *request, long *rc) {
    (void)request;
    *rc = 404;
    return NULL;
}

/* A data filter that turns every 'o' into '0'. */
void df_open(void *h, long *rc) {
    (void)h;
    *rc = 200;
}
void df_write(void *h, const char *data, unsigned long *length, long *rc) {
    char *copy = malloc(*length);
    for (unsigned long i = 0; i < *length; ++i) copy[i] = data[i] == 'o' ? '0' : data[i];
    HTWRITE(h, copy, length, rc);
    free(copy);
}
void df_close(void *h, long *rc) {
    (void)h;
    *rc = 0;
}
