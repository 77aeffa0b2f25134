/* jack-loop: plays a sound file round and round on one JACK output port and connects that port to
   every port named after it on the command line, so a bench can feed speech into a program's inputs.

     jack-loop <file> [port to connect]...

   Stops on SIGTERM or SIGINT. Built by bench/editor-cpu; needs libjack and libsndfile. */

#include <jack/jack.h>
#include <sndfile.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static jack_port_t* port;
static float* samples;
static sf_count_t frames;
static sf_count_t position;
static volatile sig_atomic_t stopping;

static int process(jack_nframes_t n, void* arg)
{
    (void) arg;
    float* out = (float*) jack_port_get_buffer(port, n);
    for (jack_nframes_t i = 0; i < n; ++i)
    {
        out[i] = samples[position];
        position = (position + 1) % frames;
    }
    return 0;
}

static void stop(int sig)
{
    (void) sig;
    stopping = 1;
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: jack-loop <file> [port]...\n");
        return 2;
    }
    SF_INFO info = { 0 };
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == NULL || info.frames <= 0)
    {
        fprintf(stderr, "jack-loop: cannot read %s\n", argv[1]);
        return 1;
    }
    /* First channel only: the bench feeds one voice. */
    float* all = malloc(sizeof(float) * (size_t) (info.frames * info.channels));
    samples = malloc(sizeof(float) * (size_t) info.frames);
    frames = sf_readf_float(file, all, info.frames);
    for (sf_count_t i = 0; i < frames; ++i)
        samples[i] = all[i * info.channels];
    sf_close(file);
    free(all);

    jack_client_t* client = jack_client_open("jack-loop", JackNoStartServer, NULL);
    if (client == NULL)
    {
        fprintf(stderr, "jack-loop: no JACK server\n");
        return 1;
    }
    port = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, process, NULL);
    if (jack_activate(client) != 0)
        return 1;
    for (int i = 2; i < argc; ++i)
        if (jack_connect(client, jack_port_name(port), argv[i]) != 0)
            fprintf(stderr, "jack-loop: cannot connect to %s\n", argv[i]);

    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    while (!stopping)
        usleep(100000);
    jack_client_close(client);
    return 0;
}
