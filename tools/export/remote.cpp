// SPDX-FileCopyrightText: the probo-colvo authors
// SPDX-License-Identifier: BSD-2-Clause
// Remote write: see remote.h. The reader thread appends values to each
// writer's queue, a list of batches whose last is open; the writer's
// thread takes the first batch once it is full or a second old, has it made
// into a request (remote_request.h) and posts it.
#include "remote.h"
#include "remote_request.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <pthread.h>

#include "config.h"
#include "error.h"
#include "xmalloc.h"

namespace {

enum {
    BATCH_SECONDS = 1,
    BACKOFF_FIRST_MS = 50,
    BACKOFF_LAST_MS = 5000,
    SUMMARY_SECONDS = 60,
    STOP_SECONDS = 2,
    CONNECT_SECONDS = 5,
    REQUEST_SECONDS = 30,
};

struct writer {
    char *url;   // as given
    char *shown; // without a user or password, for labels and messages
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t wake;
    remote_batch *first, *last;
    long queued;
    int stopping;
    // Running totals, under the lock.
    long sent, refused, dropped, retried;
    // Told once a minute, by the thread.
    long told_refused, told_dropped, told_retried;
    double last_summary;
    int failing;
    CURL *curl;
    curl_slist *headers;
    char answer[256]; // the start of the receiver's last answer
    size_t answer_length;
    remote_request req;
};

writer *writers[REMOTE_RECEIVERS_MAX];
int writer_count;
const web_client *client_config;

double monotonic()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// "scheme://user:password@host/..." shown as "scheme://host/...".
char *without_userinfo(const char *url)
{
    const char *start = strstr(url, "://");
    start = start ? start + 3 : url;
    const char *end = start + strcspn(start, "/?#");
    const char *at = static_cast<const char *>(memchr(start, '@', static_cast<size_t>(end - start)));
    if (at == nullptr)
        return xstrdup(url);
    size_t head = static_cast<size_t>(start - url);
    char *shown = static_cast<char *>(xmalloc(strlen(url) + 1));
    memcpy(shown, url, head);
    strcpy(shown + head, at + 1);
    return shown;
}

size_t keep_answer(char *data, size_t size, size_t count, void *context)
{
    writer *w = static_cast<writer *>(context);
    size_t n = size * count;
    size_t room = sizeof(w->answer) - 1 - w->answer_length;
    size_t take = n < room ? n : room;
    memcpy(w->answer + w->answer_length, data, take);
    w->answer_length += take;
    w->answer[w->answer_length] = '\0';
    return n;
}

int abort_when_stopping(void *context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    writer *w = static_cast<writer *>(context);
    pthread_mutex_lock(&w->lock);
    int stop = w->stopping;
    pthread_mutex_unlock(&w->lock);
    return stop;
}

void set_up_curl(writer *w)
{
    w->curl = curl_easy_init();
    if (w->curl == nullptr)
        fatal("cannot set up a client for %.200s", w->shown);
    CURL *c = w->curl;
    static const char *const HEADERS[] = {
        "Content-Encoding: snappy", "Content-Type: application/x-protobuf",
        "X-Prometheus-Remote-Write-Version: 0.1.0", ("User-Agent: colvo-export/" VERSION)};
    for (const char *h : HEADERS)
        w->headers = curl_slist_append(w->headers, h);
    curl_easy_setopt(c, CURLOPT_URL, w->url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, w->headers);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(CONNECT_SECONDS));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(REQUEST_SECONDS));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_answer);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, w);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abort_when_stopping);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, w);
    const web_client *k = client_config;
    if (k == nullptr)
        return;
    if (k->username) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(c, CURLOPT_USERNAME, k->username);
        curl_easy_setopt(c, CURLOPT_PASSWORD, k->password);
    }
    // Given as the files' contents, read while colvo-export could.
    curl_blob blob;
    if (k->ca) {
        blob = {k->ca, strlen(k->ca), CURL_BLOB_COPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (k->cert) {
        blob = {k->cert, strlen(k->cert), CURL_BLOB_COPY};
        curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &blob);
        curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
        blob = {k->key, strlen(k->key), CURL_BLOB_COPY};
        curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &blob);
        curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
    }
    if (k->insecure) {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    }
}

enum outcome { SENT, REFUSED, FAILED };

// One post of the request's body; what became of it, and why in reason.
outcome post(writer *w, char *reason, size_t room)
{
    w->answer_length = 0;
    w->answer[0] = '\0';
    curl_easy_setopt(w->curl, CURLOPT_POSTFIELDS, w->req.body);
    curl_easy_setopt(w->curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(w->req.body_length));
    CURLcode code = curl_easy_perform(w->curl);
    if (code != CURLE_OK) {
        snprintf(reason, room, "%s", curl_easy_strerror(code));
        return FAILED;
    }
    long status = 0;
    curl_easy_getinfo(w->curl, CURLINFO_RESPONSE_CODE, &status);
    w->answer[strcspn(w->answer, "\r\n")] = '\0';
    snprintf(reason, room, "HTTP %ld %.150s", status, w->answer);
    return status >= 200 && status < 300 ? SENT : status >= 400 && status < 500 ? REFUSED : FAILED;
}

// Waits for ms, or less when told to stop; 1 when stopping. Under the lock.
int pause_ms(writer *w, long ms)
{
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000;
    }
    while (!w->stopping && pthread_cond_timedwait(&w->wake, &w->lock, &until) != ETIMEDOUT) {
    }
    return w->stopping;
}

// Sends the batch until it is taken or refused, or the writer stops.
// Called and returns under the lock.
void send_batch(writer *w, remote_batch *b)
{
    pthread_mutex_unlock(&w->lock);
    remote_request_make(&w->req, b);
    long backoff = BACKOFF_FIRST_MS;
    char reason[200];
    outcome o;
    pthread_mutex_lock(&w->lock);
    for (;;) {
        pthread_mutex_unlock(&w->lock);
        o = post(w, reason, sizeof(reason));
        pthread_mutex_lock(&w->lock);
        if (o != FAILED || w->stopping)
            break;
        w->retried++;
        if (!w->failing)
            warning("remote write to %.200s fails: %.200s; trying again", w->shown, reason);
        w->failing = 1;
        if (pause_ms(w, backoff))
            break;
        backoff = backoff * 2 < BACKOFF_LAST_MS ? backoff * 2 : static_cast<long>(BACKOFF_LAST_MS);
    }
    if (o == SENT && w->failing) {
        info("remote write to %.200s works again", w->shown);
        w->failing = 0;
    }
    // The first refusal of a minute at once, with the receiver's reason;
    // the others in the minute's summary.
    if (o == REFUSED && w->refused == w->told_refused)
        warning("remote write to %.200s: %ld samples refused: %.200s", w->shown, b->samples, reason);
    w->queued -= b->samples;
    (o == SENT ? w->sent : o == REFUSED ? w->refused : w->dropped) += b->samples;
}

void summarise(writer *w, double now)
{
    if (now - w->last_summary < SUMMARY_SECONDS)
        return;
    long refused = w->refused - w->told_refused, dropped = w->dropped - w->told_dropped,
         retried = w->retried - w->told_retried;
    if (refused || dropped || retried)
        warning("remote write to %.200s: %ld samples dropped unsent, %ld refused by the receiver, "
                "%ld requests tried again in the last %d s",
                w->shown, dropped, refused, retried, static_cast<int>(now - w->last_summary));
    w->told_refused = w->refused;
    w->told_dropped = w->dropped;
    w->told_retried = w->retried;
    w->last_summary = now;
}

// The first batch, detached, once full or a second old; null when none is.
remote_batch *take_ready(writer *w, double now)
{
    remote_batch *b = w->first;
    if (b == nullptr || (b->samples < REMOTE_BATCH_SAMPLES && now - b->opened < BATCH_SECONDS && !w->stopping))
        return nullptr;
    w->first = b->next;
    if (w->last == b)
        w->last = nullptr;
    return b;
}

void *run(void *context)
{
    writer *w = static_cast<writer *>(context);
    set_up_curl(w);
    pthread_mutex_lock(&w->lock);
    w->last_summary = monotonic();
    while (!w->stopping) {
        double now = monotonic();
        summarise(w, now);
        remote_batch *b = take_ready(w, now);
        if (b == nullptr) {
            long ms = w->first ? static_cast<long>((w->first->opened + BATCH_SECONDS - now) * 1000) + 1 : 1000;
            pause_ms(w, ms);
            continue;
        }
        send_batch(w, b);
        pthread_mutex_unlock(&w->lock);
        remote_batch_free(b);
        pthread_mutex_lock(&w->lock);
    }
    // One more try of what is queued, briefly: a clean stop loses nothing
    // a receiver takes at once.
    curl_easy_setopt(w->curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(w->curl, CURLOPT_TIMEOUT, static_cast<long>(STOP_SECONDS));
    double end = monotonic() + STOP_SECONDS;
    remote_batch *b;
    while ((b = take_ready(w, monotonic())) != nullptr) {
        if (monotonic() < end) {
            send_batch(w, b);
        } else {
            w->queued -= b->samples;
            w->dropped += b->samples;
        }
        pthread_mutex_unlock(&w->lock);
        remote_batch_free(b);
        pthread_mutex_lock(&w->lock);
    }
    w->last_summary = 0;
    summarise(w, monotonic());
    pthread_mutex_unlock(&w->lock);
    return nullptr;
}

void append(writer *w, remote_series *s, int64_t ms, const double *values, int count)
{
    pthread_mutex_lock(&w->lock);
    if (w->queued + count > REMOTE_QUEUE_SAMPLES || w->stopping) {
        w->dropped += count;
        pthread_mutex_unlock(&w->lock);
        return;
    }
    remote_batch *b = w->last;
    if (b == nullptr || b->samples + count > REMOTE_BATCH_SAMPLES) {
        b = static_cast<remote_batch *>(xzalloc(sizeof(remote_batch)));
        b->opened = monotonic();
        if (w->last)
            w->last->next = b;
        else
            w->first = b;
        w->last = b;
        pthread_cond_signal(&w->wake);
    }
    size_t n = sizeof(remote_record) + sizeof(double) * static_cast<size_t>(count);
    if (b->used + n > b->size) {
        b->size = b->size ? b->size * 2 : 16384;
        b->data = static_cast<char *>(xrealloc(b->data, b->size));
    }
    remote_record *r = reinterpret_cast<remote_record *>(b->data + b->used);
    *r = {s, ms, count};
    memcpy(r + 1, values, sizeof(double) * static_cast<size_t>(count));
    b->used += n;
    b->samples += count;
    w->queued += count;
    remote_hold(s);
    pthread_mutex_unlock(&w->lock);
}

} // namespace

void remote_start(const char *const *urls, int count, const web_client *client)
{
    if (count == 0)
        return;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != 0)
        fatal("cannot set up libcurl");
    client_config = client;
    for (int i = 0; i < count && i < REMOTE_RECEIVERS_MAX; i++) {
        writer *w = static_cast<writer *>(xzalloc(sizeof(writer)));
        w->url = xstrdup(urls[i]);
        w->shown = without_userinfo(urls[i]);
        pthread_mutex_init(&w->lock, nullptr);
        pthread_condattr_t a;
        pthread_condattr_init(&a);
        pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
        pthread_cond_init(&w->wake, &a);
        pthread_condattr_destroy(&a);
        if (pthread_create(&w->thread, nullptr, run, w) != 0)
            fatal("cannot start the remote writer for %.200s", w->shown);
        writers[writer_count++] = w;
        info("writing to %.200s", w->shown);
    }
}

int remote_active()
{
    return writer_count > 0;
}

void remote_push(remote_series *s, int64_t ms, const double *values, int count)
{
    if (count > s->count)
        count = s->count;
    for (int i = 0; i < writer_count; i++)
        append(writers[i], s, ms, values, count);
}

void remote_render(exposition *out)
{
    static const metric_row METRICS[] = {
        {"colvo_export_remote_samples_sent", 1, "samples a remote-write receiver took"},
        {"colvo_export_remote_samples_refused", 1,
         "samples a remote-write receiver refused (HTTP 4xx), not sent again"},
        {"colvo_export_remote_samples_dropped", 1,
         "samples dropped unsent: the queue was full, or colvo-export stopped"},
        {"colvo_export_remote_requests_retried", 1,
         "remote-write requests that got no answer or HTTP 5xx and were tried again"},
        {"colvo_export_remote_queue_samples", 0, "samples queued for a remote-write receiver"},
    };
    export_text labels = {};
    for (size_t m = 0; m < sizeof(METRICS) / sizeof(METRICS[0]); m++) {
        expose_family(out, METRICS[m].family, METRICS[m].counter, nullptr, METRICS[m].help);
        for (int i = 0; i < writer_count; i++) {
            writer *w = writers[i];
            pthread_mutex_lock(&w->lock);
            const long values[] = {w->sent, w->refused, w->dropped, w->retried, w->queued};
            static_assert(sizeof(values) / sizeof(values[0]) == sizeof(METRICS) / sizeof(METRICS[0]),
                          "a value per metric");
            long value = values[m];
            pthread_mutex_unlock(&w->lock);
            labels.length = 0;
            expose_label(&labels, "url", w->shown);
            expose_sample(out, METRICS[m].family, METRICS[m].counter, labels.data, static_cast<double>(value));
        }
    }
    export_text_free(&labels);
}

void remote_stop()
{
    for (int i = 0; i < writer_count; i++) {
        writer *w = writers[i];
        pthread_mutex_lock(&w->lock);
        w->stopping = 1;
        pthread_cond_signal(&w->wake);
        pthread_mutex_unlock(&w->lock);
    }
    for (int i = 0; i < writer_count; i++) {
        writer *w = writers[i];
        pthread_join(w->thread, nullptr);
        remote_request_free(&w->req);
        curl_easy_cleanup(w->curl);
        curl_slist_free_all(w->headers);
        pthread_mutex_destroy(&w->lock);
        pthread_cond_destroy(&w->wake);
        xfree(w->url);
        xfree(w->shown);
        xfree(w);
    }
    writer_count = 0;
    curl_global_cleanup();
}
