/* jack-feed: plays a mono WAV and a list of MIDI events into another JACK
 * client and records that client's audio outputs, sample-aligned with what it
 * played.
 *
 * Two clients live in this process: "<name>-play" (outputs "voice" and "midi")
 * and "<name>-rec" (inputs "in_1", "in_2"). With the graph play -> target ->
 * rec JACK runs them in that order within one cycle, so recorded sample n is
 * the target's output for played sample n: a target without latency lines up
 * exactly.
 *
 * usage: jack-feed --target CLIENT --voice IN.wav --events EVENTS.txt --out OUT.wav
 *                  [--name NAME] [--tail SECONDS] [--timeout SECONDS] [--freewheel]
 *
 * EVENTS.txt: one MIDI event a line, "SAMPLE STATUS DATA1 DATA2" (decimal),
 * SAMPLE counted from the first played sample, lines in time order.
 *
 * It prints the JACK latency ranges of the target's ports ("latency PORT
 * capture MIN MAX playback MIN MAX") and "recorded N frames at RATE Hz".
 * Exit status: 0 on success, 1 on any failure (with a message on stderr).
 */
#include <jack/jack.h>
#include <jack/midiport.h>

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct
{
    uint32_t frame;
    unsigned char data[3];
} Event;

static float* voice = NULL;
static size_t voiceFrames = 0;
static Event* events = NULL;
static size_t numEvents = 0;

static float* recorded[2] = { NULL, NULL };
static size_t totalFrames = 0;

static jack_client_t* playClient = NULL;
static jack_client_t* recClient = NULL;
static jack_port_t* voicePort = NULL;
static jack_port_t* midiPort = NULL;
static jack_port_t* recPorts[2] = { NULL, NULL };

/* Set by main once every connection is made; the next play cycle starts. */
static atomic_int armed = 0;
/* Position of the current cycle within the played material, set by the play
   client and read by the rec client later in the same cycle; -1 before start. */
static atomic_long cyclePos = -1;
static atomic_long nextPos = 0;
static atomic_long recordedFrames = 0;
static atomic_int misordered = 0;
static atomic_int shutdownSeen = 0;

static void fail (const char* message)
{
    fprintf (stderr, "jack-feed: %s\n", message);
    exit (1);
}

static uint32_t readLe32 (const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t) p[3] << 24); }
static uint16_t readLe16 (const unsigned char* p) { return (uint16_t) (p[0] | (p[1] << 8)); }

/* Reads a RIFF WAV holding 16-bit PCM or 32-bit float samples; keeps channel 0. */
static unsigned readWav (const char* path)
{
    FILE* f = fopen (path, "rb");
    if (f == NULL)
        fail ("cannot open the voice WAV");
    fseek (f, 0, SEEK_END);
    const long size = ftell (f);
    fseek (f, 0, SEEK_SET);
    unsigned char* bytes = malloc ((size_t) size);
    if (bytes == NULL || fread (bytes, 1, (size_t) size, f) != (size_t) size)
        fail ("cannot read the voice WAV");
    fclose (f);
    if (size < 12 || memcmp (bytes, "RIFF", 4) != 0 || memcmp (bytes + 8, "WAVE", 4) != 0)
        fail ("the voice file is not a RIFF WAV");

    unsigned format = 0, channels = 0, rate = 0, bits = 0;
    for (long pos = 12; pos + 8 <= size;)
    {
        const uint32_t chunkSize = readLe32 (bytes + pos + 4);
        const unsigned char* body = bytes + pos + 8;
        if (pos + 8 + (long) chunkSize > size)
            fail ("the voice WAV is truncated");
        if (memcmp (bytes + pos, "fmt ", 4) == 0 && chunkSize >= 16)
        {
            format = readLe16 (body);
            channels = readLe16 (body + 2);
            rate = readLe32 (body + 4);
            bits = readLe16 (body + 14);
            if (format == 0xFFFE && chunkSize >= 26)
                format = readLe16 (body + 24); /* WAVE_FORMAT_EXTENSIBLE: sub-format tag */
        }
        else if (memcmp (bytes + pos, "data", 4) == 0)
        {
            if (channels == 0)
                fail ("the voice WAV has its data before its format");
            const unsigned frameBytes = channels * bits / 8;
            voiceFrames = chunkSize / frameBytes;
            voice = malloc (voiceFrames * sizeof (float) + 1);
            for (size_t i = 0; i < voiceFrames; ++i)
            {
                const unsigned char* s = body + i * frameBytes;
                if (format == 1 && bits == 16)
                    voice[i] = (float) (int16_t) readLe16 (s) / 32768.0f;
                else if (format == 3 && bits == 32)
                {
                    uint32_t u = readLe32 (s);
                    memcpy (&voice[i], &u, sizeof u);
                }
                else
                    fail ("the voice WAV must be 16-bit PCM or 32-bit float");
            }
        }
        pos += 8 + chunkSize + (chunkSize & 1);
    }
    free (bytes);
    if (voice == NULL)
        fail ("the voice WAV has no data");
    return rate;
}

static void readEvents (const char* path)
{
    FILE* f = fopen (path, "r");
    if (f == NULL)
        fail ("cannot open the events file");
    size_t capacity = 64;
    events = malloc (capacity * sizeof (Event));
    unsigned long frame;
    unsigned s, d1, d2;
    while (fscanf (f, "%lu %u %u %u", &frame, &s, &d1, &d2) == 4)
    {
        if (numEvents == capacity)
            events = realloc (events, (capacity *= 2) * sizeof (Event));
        if (numEvents > 0 && frame < events[numEvents - 1].frame)
            fail ("events must be in time order");
        events[numEvents].frame = (uint32_t) frame;
        events[numEvents].data[0] = (unsigned char) s;
        events[numEvents].data[1] = (unsigned char) d1;
        events[numEvents].data[2] = (unsigned char) d2;
        ++numEvents;
    }
    fclose (f);
}

static void writeLe32 (FILE* f, uint32_t v) { unsigned char b[4] = { v, v >> 8, v >> 16, v >> 24 }; fwrite (b, 1, 4, f); }
static void writeLe16 (FILE* f, uint16_t v) { unsigned char b[2] = { v, v >> 8 }; fwrite (b, 1, 2, f); }

/* Two-channel 32-bit float WAV. */
static void writeWav (const char* path, unsigned rate, size_t frames)
{
    FILE* f = fopen (path, "wb");
    if (f == NULL)
        fail ("cannot write the output WAV");
    const uint32_t dataBytes = (uint32_t) (frames * 2 * sizeof (float));
    fwrite ("RIFF", 1, 4, f);
    writeLe32 (f, 36 + dataBytes);
    fwrite ("WAVEfmt ", 1, 8, f);
    writeLe32 (f, 16);
    writeLe16 (f, 3);
    writeLe16 (f, 2);
    writeLe32 (f, rate);
    writeLe32 (f, rate * 8);
    writeLe16 (f, 8);
    writeLe16 (f, 32);
    fwrite ("data", 1, 4, f);
    writeLe32 (f, dataBytes);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            fwrite (&recorded[c][i], sizeof (float), 1, f);
    if (fclose (f) != 0)
        fail ("cannot write the output WAV");
}

static int playProcess (jack_nframes_t n, void* arg)
{
    (void) arg;
    float* out = jack_port_get_buffer (voicePort, n);
    void* midi = jack_port_get_buffer (midiPort, n);
    jack_midi_clear_buffer (midi);

    if (! atomic_load (&armed) || atomic_load (&nextPos) >= (long) totalFrames)
    {
        memset (out, 0, n * sizeof (float));
        atomic_store (&cyclePos, -1);
        return 0;
    }

    const long pos = atomic_load (&nextPos);
    for (jack_nframes_t i = 0; i < n; ++i)
        out[i] = (size_t) pos + i < voiceFrames ? voice[pos + i] : 0.0f;

    for (size_t e = 0; e < numEvents; ++e)
        if (events[e].frame >= (uint32_t) pos && events[e].frame < (uint32_t) pos + n)
            jack_midi_event_write (midi, events[e].frame - (jack_nframes_t) pos, events[e].data,
                                   (events[e].data[0] & 0xF0) == 0xC0 || (events[e].data[0] & 0xF0) == 0xD0 ? 2 : 3);

    atomic_store (&cyclePos, pos);
    atomic_store (&nextPos, pos + n);
    return 0;
}

static int recProcess (jack_nframes_t n, void* arg)
{
    (void) arg;
    const long pos = atomic_exchange (&cyclePos, -1);
    if (pos < 0)
    {
        /* The player has already started but did not run before us in this cycle. */
        if (atomic_load (&nextPos) > 0 && atomic_load (&nextPos) < (long) totalFrames)
            atomic_store (&misordered, 1);
        return 0;
    }
    for (int c = 0; c < 2; ++c)
    {
        const float* in = jack_port_get_buffer (recPorts[c], n);
        for (jack_nframes_t i = 0; i < n && (size_t) pos + i < totalFrames; ++i)
            recorded[c][pos + i] = in[i];
    }
    const long end = pos + (long) n < (long) totalFrames ? pos + (long) n : (long) totalFrames;
    atomic_store (&recordedFrames, end);
    return 0;
}

static void onShutdown (void* arg)
{
    (void) arg;
    atomic_store (&shutdownSeen, 1);
}

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + t.tv_nsec * 1e-9;
}

/* Port names of the target matching a type and direction, waited for until the deadline. */
static const char** targetPorts (const char* target, const char* type, unsigned long flags, double deadline)
{
    char pattern[512];
    snprintf (pattern, sizeof pattern, "^%s:", target);
    for (;;)
    {
        const char** ports = jack_get_ports (playClient, pattern, type, flags);
        if (ports != NULL && ports[0] != NULL)
            return ports;
        if (ports != NULL)
            jack_free (ports);
        if (now() > deadline)
            return NULL;
        usleep (100000);
    }
}

/* Connects two ports, trying again until the deadline: the server refuses a connection
   to a client that has registered its ports but is not active yet. */
static int connectUntil (const char* source, const char* destination, double deadline)
{
    for (;;)
    {
        const int rc = jack_connect (playClient, source, destination);
        if (rc == 0 || rc == EEXIST)
            return 1;
        if (now() > deadline)
            return 0;
        usleep (100000);
    }
}

static void printLatency (const char* name)
{
    jack_port_t* port = jack_port_by_name (playClient, name);
    if (port == NULL)
        return;
    jack_latency_range_t capture, playback;
    jack_port_get_latency_range (port, JackCaptureLatency, &capture);
    jack_port_get_latency_range (port, JackPlaybackLatency, &playback);
    printf ("latency %s capture %u %u playback %u %u\n", name, capture.min, capture.max, playback.min, playback.max);
}

int main (int argc, char** argv)
{
    const char *target = NULL, *voicePath = NULL, *eventsPath = NULL, *outPath = NULL, *name = "zfeed";
    double tail = 1.0, timeout = 60.0;
    int freewheel = 0;
    for (int i = 1; i < argc; ++i)
    {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp (a, "--freewheel") == 0)
            freewheel = 1;
        else if (v == NULL)
            fail ("an option lacks its value");
        else if (strcmp (a, "--target") == 0)
            target = v, ++i;
        else if (strcmp (a, "--voice") == 0)
            voicePath = v, ++i;
        else if (strcmp (a, "--events") == 0)
            eventsPath = v, ++i;
        else if (strcmp (a, "--out") == 0)
            outPath = v, ++i;
        else if (strcmp (a, "--name") == 0)
            name = v, ++i;
        else if (strcmp (a, "--tail") == 0)
            tail = atof (v), ++i;
        else if (strcmp (a, "--timeout") == 0)
            timeout = atof (v), ++i;
        else
            fail ("unknown option");
    }
    if (target == NULL || voicePath == NULL || eventsPath == NULL || outPath == NULL)
        fail ("usage: jack-feed --target CLIENT --voice IN.wav --events EVENTS.txt --out OUT.wav "
              "[--name NAME] [--tail SECONDS] [--timeout SECONDS] [--freewheel]");

    const double deadline = now() + timeout;
    const unsigned wavRate = readWav (voicePath);
    readEvents (eventsPath);

    char clientName[256];
    snprintf (clientName, sizeof clientName, "%s-play", name);
    jack_status_t status;
    playClient = jack_client_open (clientName, JackNoStartServer, &status);
    snprintf (clientName, sizeof clientName, "%s-rec", name);
    recClient = jack_client_open (clientName, JackNoStartServer, &status);
    if (playClient == NULL || recClient == NULL)
        fail ("cannot connect to the JACK server");

    const unsigned rate = jack_get_sample_rate (playClient);
    if (rate != wavRate)
    {
        fprintf (stderr, "jack-feed: the voice is at %u Hz, the JACK server at %u Hz\n", wavRate, rate);
        return 1;
    }
    const uint32_t lastEvent = numEvents > 0 ? events[numEvents - 1].frame : 0;
    totalFrames = (voiceFrames > lastEvent ? voiceFrames : lastEvent) + (size_t) (tail * rate);
    for (int c = 0; c < 2; ++c)
        recorded[c] = calloc (totalFrames, sizeof (float));

    voicePort = jack_port_register (playClient, "voice", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    midiPort = jack_port_register (playClient, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    recPorts[0] = jack_port_register (recClient, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    recPorts[1] = jack_port_register (recClient, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (voicePort == NULL || midiPort == NULL || recPorts[0] == NULL || recPorts[1] == NULL)
        fail ("cannot register the ports");

    jack_set_process_callback (playClient, playProcess, NULL);
    jack_set_process_callback (recClient, recProcess, NULL);
    jack_on_shutdown (playClient, onShutdown, NULL);
    jack_on_shutdown (recClient, onShutdown, NULL);
    if (jack_activate (playClient) != 0 || jack_activate (recClient) != 0)
        fail ("cannot activate the clients");

    /* A host registers its ports one by one and activates its client after that: once the
       first port shows, give it a moment to finish before the ports are listed. */
    const char** first = targetPorts (target, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, deadline);
    if (first != NULL)
        jack_free (first);
    usleep (500000);

    const char** audioIns = targetPorts (target, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, deadline);
    const char** midiIns = targetPorts (target, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, deadline);
    const char** audioOuts = targetPorts (target, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, deadline);
    if (audioIns == NULL || midiIns == NULL || audioOuts == NULL)
    {
        fprintf (stderr, "jack-feed: client '%s' has no audio input, MIDI input or audio output ports\n", target);
        return 1;
    }

    /* The voice goes to the first input (the plug-in reads channel 0 only). */
    int ok = connectUntil (jack_port_name (voicePort), audioIns[0], deadline);
    ok = ok && connectUntil (jack_port_name (midiPort), midiIns[0], deadline);
    for (int c = 0; c < 2 && audioOuts[c] != NULL; ++c)
        ok = ok && connectUntil (audioOuts[c], jack_port_name (recPorts[c]), deadline);
    if (! ok)
        fail ("cannot connect the ports");

    /* Let the server settle the new graph order before playing. */
    usleep (300000);
    jack_recompute_total_latencies (playClient);
    for (int i = 0; audioIns[i] != NULL; ++i)
        printLatency (audioIns[i]);
    for (int i = 0; midiIns[i] != NULL; ++i)
        printLatency (midiIns[i]);
    for (int i = 0; audioOuts[i] != NULL; ++i)
        printLatency (audioOuts[i]);
    fflush (stdout);

    if (freewheel && jack_set_freewheel (playClient, 1) != 0)
        fail ("cannot enter freewheel mode");
    atomic_store (&armed, 1);

    while (atomic_load (&recordedFrames) < (long) totalFrames)
    {
        if (atomic_load (&shutdownSeen))
            fail ("the JACK server went away");
        if (now() > deadline)
        {
            if (freewheel)
                jack_set_freewheel (playClient, 0);
            fprintf (stderr, "jack-feed: timed out after %.0f s with %ld of %zu frames recorded\n",
                     timeout, atomic_load (&recordedFrames), totalFrames);
            return 1;
        }
        usleep (20000);
    }
    if (freewheel)
        jack_set_freewheel (playClient, 0);

    jack_deactivate (recClient);
    jack_deactivate (playClient);
    if (atomic_load (&misordered))
        fail ("the recorder ran before the player in a cycle: the recording is not sample-aligned");

    writeWav (outPath, rate, totalFrames);
    printf ("recorded %zu frames at %u Hz\n", totalFrames, rate);
    jack_free (audioIns);
    jack_free (midiIns);
    jack_free (audioOuts);
    jack_client_close (recClient);
    jack_client_close (playClient);
    return 0;
}
