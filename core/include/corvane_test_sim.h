/*
 * Controls of the stand-in core's simulated peers and peer lists, for tests.
 *
 * corvane_test_sim takes one JSON command object and returns one JSON answer object
 * ({"ok": true, ...} or {"ok": false, "error": text}); free it with corvane_test_free_string.
 * The same commands are taken, one per line, on the local control socket that the stand-in opens
 * when CORVANE_CORE_CONTROL names a path, and from the file named by CORVANE_CORE_SCRIPT, which the
 * stand-in runs when it starts, before it answers the program's first call (blank lines and lines
 * starting with '#' are skipped; a failing line is reported on stderr). Commands ("cmd"):
 *   "peer"           how the simulated peer "peer" ("*" = every peer without its own entry) behaves on
 *                    the next connections: "refuse" (text: refuse with it), "password" (the password it
 *                    asks for; empty = none), "displays" ([[width, height], ...]), "hostname",
 *                    "username", "platform", "version", "fps", "quiet" (true: the peer sends nothing,
 *                    for tests that post every session event themselves)
 *   "reset"          forget every peer behaviour, the scripted network and the online states
 *   "drop"           drop the connection of "session_id" ("text": the error shown)
 *   "resolution"     change "display" of "session_id" to "width" x "height"
 *   "add_display"    plug a display of "width" x "height" into the peer of "session_id"
 *   "pause", "resume"  stop or restart the frames of "session_id"
 *   "sessions"       answers "sessions": [{"session_id", "peer", "kind", "state", "held_frames"}] of open
 *                    sessions; "held_frames" lists the displays whose frame waits for the application's
 *                    release
 *   "frame_notice"   tell the application a frame of "display" of "session_id" is ready to be read
 *   "texture_notice" tell the application "display" of "session_id" was written into its texture
 *                    (optional "gpu": true for a GPU texture)
 *   "lan_peers"      the peers that a discovery finds from now on ("peers": [peer records])
 *   "online"         mark "ids" online or offline ("online": bool)
 *   "global_event"   post "event" (object or text) to the global streams of "app_type" ("" = all)
 *   "session_event"  post "event" to the stream of "session_id"
 *   "files_root"     the folder "peer" shares for file transfer ("path": an existing folder)
 *   "jobs"           answers "jobs": [{"session_id", "id", "state", "bytes", "total", ...}] of file jobs
 *   "throttle"       limit every file transfer to "bytes_per_second" (0 = unlimited)
 *   "script"         script the answer of operation "op" ("answer": as for corvane_test_script); an
 *                    unknown operation or a malformed answer is refused and nothing is scripted
 *   "clear_scripts"  forget every scripted answer
 */
#ifndef CORVANE_TEST_SIM_H
#define CORVANE_TEST_SIM_H

#ifdef __cplusplus
extern "C" {
#endif

typedef char *(*corvane_test_sim_fn)(const char *command_json);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_TEST_SIM_H */
