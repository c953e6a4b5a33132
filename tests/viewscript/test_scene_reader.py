"""Scene files read by the confined reader process, as scripts and the command line meet them:
hostile files refused with their reason while the script and its trace go on, the time limit,
Ctrl-C during a load that would never end, and the reader's memory limit from the environment."""
import glob
import json
import math
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import viewer
from vstest import VIEWSCRIPT, TempFolderTest, run

HERE = os.path.dirname(os.path.abspath(__file__))
MODELS = os.path.join(HERE, "..", "fixtures", "models")
CORPUS = os.path.join(HERE, "..", "fuzz", "corpus", "scene")
HANG = "version 1\n\nnodes"  # an SMD file assimp's reader never finishes


def corpus_file(name):
    """A regression file of the fuzz corpus, without its first byte (which picks the format)."""
    with open(os.path.join(CORPUS, name), "rb") as file:
        return file.read()[1:]


def readers_of(path):
    """The processes whose command line names `path` (readers left behind would be such)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                if os.fsencode(path) in file.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


class SceneReaderTest(TempFolderTest):
    def setUp(self):
        super().setUp()
        viewer.reset()
        self.addCleanup(viewer.reset)

    def binary(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def test_a_script_that_catches_a_crash_goes_on_and_its_trace_is_kept(self):
        crash = self.binary("crash.mdl", corpus_file("mdl-reader-crash"))
        trace = os.path.join(self.folder, "trace.jsonl")
        script = self.write("script.py", f"""
            import View, viewer
            try:
                viewer.load_scene({crash!r})
            except RuntimeError as error:
                print(error)
            print(View.SetCameraPosition(1, 2, 3))
            print(viewer.scene()["name"])
            """)
        result = run("--trace", trace, script)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0],
                         f"cannot load scene '{crash}': the scene reader crashed reading it (SIGSEGV)")
        self.assertEqual(lines[-1], "default scene")
        with open(trace) as file:
            records = [json.loads(line) for line in file]
        self.assertTrue(any("SetCameraPosition" in json.dumps(record) for record in records), records)

    def test_command_line_refusals_name_the_file_and_exit_2(self):
        cases = [
            ("crash.cob", corpus_file("cob-reader-abort"), [],
             "the scene reader crashed reading it (SIGABRT)"),
            ("hang.smd", HANG.encode(), ["--scene-timeout", "1"],
             "the scene reader took longer than the time limit of 1 s"),
            ("huge.off", b"OFF\n353535235358 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", [],
             "the scene reader needed more memory than its limit of 4 GiB"),
        ]
        for name, data, options, reason in cases:
            with self.subTest(name):
                path = self.binary(name, data)
                result = run("--scene", path, *options, "-c", "print('ran')")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn(f"viewscript: cannot load scene '{path}': {reason}", result.stderr)

    def test_the_time_limit_is_checked_and_kept(self):
        hang = self.write("hang.smd", HANG)
        for value, error in [(0, ValueError), (-1.5, ValueError), (math.nan, ValueError),
                             (math.inf, ValueError), (True, TypeError), ("1", TypeError)]:
            with self.subTest(value=value):
                with self.assertRaisesRegex(error, 'argument "timeout"'):
                    viewer.load_scene(hang, timeout=value)
        with self.assertRaisesRegex(RuntimeError, "longer than the time limit of 1 s"):
            viewer.load_scene(hang, timeout=0.5)
        self.assertEqual(viewer.scene()["name"], "default scene")
        self.assertEqual(readers_of(hang), [])

    def test_scene_timeout_needs_a_positive_number_and_a_scene(self):
        cube = os.path.join(MODELS, "cube.obj")
        for options in (["--scene", cube, "--scene-timeout", "0"],
                        ["--scene", cube, "--scene-timeout", "soon"],
                        ["--scene-timeout", "5"]):
            with self.subTest(options=options):
                result = run(*options, "-c", "pass")
                self.assertEqual(result.returncode, 2)
                self.assertIn("--scene-timeout", result.stderr)
        self.assertEqual(run("--scene", cube, "--scene-timeout", "30", "-c", "pass").returncode, 0)

    def test_ctrl_c_stops_a_load_that_never_ends_and_its_reader(self):
        hang = self.write("hang.smd", HANG)
        process = subprocess.Popen(
            [VIEWSCRIPT, "-c", f"import viewer\nprint('loading', flush=True)\n"
                               f"viewer.load_scene({hang!r})\n"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(process.stdout.readline(), "loading\n")
        # Wait for the reader to run, so that the interrupt comes during the load.
        for _ in range(1000):
            if readers_of(hang):
                break
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        _, errors = process.communicate(timeout=60)
        self.assertIn(process.returncode, (130, -signal.SIGINT))
        self.assertIn("KeyboardInterrupt", errors)
        self.assertEqual(readers_of(hang), [])

    def test_the_readers_memory_limit_comes_from_the_environment(self):
        huge = self.binary("huge.off", b"OFF\n353535235358 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")
        cube = os.path.join(MODELS, "cube.obj")
        env = dict(os.environ, KELO_SCENE_READER_MEMORY="256M")
        result = run("--scene", huge, "-c", "pass", env=env)
        self.assertEqual(result.returncode, 2)
        self.assertIn("more memory than its limit of 256 MiB (KELO_SCENE_READER_MEMORY sets it)",
                      result.stderr)
        self.assertEqual(run("--scene", cube, "-c", "pass", env=env).returncode, 0)
        env["KELO_SCENE_READER_MEMORY"] = "lots"
        result = run("--scene", cube, "-c", "pass", env=env)
        self.assertEqual(result.returncode, 2)
        self.assertIn('KELO_SCENE_READER_MEMORY must be a size in bytes', result.stderr)


FORGED_READER = os.environ.get("KELO_FORGED_SCENE_READER")


@unittest.skipUnless(FORGED_READER, "needs the forged scene reader (KELO_FORGED_SCENE_READER)")
class HandedOverSceneTest(TempFolderTest):
    """What the loading process refuses of a reader that hands over a broken scene: a copy of the
    program and its libraries whose scene reader is a forger (ForgedSceneReader.cpp), which the
    file's name tells what to forge."""

    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="viewscript-forged-")
        built = os.path.dirname(os.path.dirname(os.path.realpath(VIEWSCRIPT)))
        for folder in ("bin", "lib", "libexec/kelo"):
            os.makedirs(os.path.join(cls.tree, folder))
        cls.program = os.path.join(cls.tree, "bin", "viewscript")
        shutil.copy(VIEWSCRIPT, cls.program)
        # The rendering library finds the reader beside itself: the copy finds the forger.
        for library in glob.glob(os.path.join(built, "lib", "lib*.so*")):
            target = os.path.join(cls.tree, "lib", os.path.basename(library))
            if os.path.islink(library):
                os.symlink(os.readlink(library), target)
            else:
                shutil.copy(library, target)
        shutil.copy(FORGED_READER, os.path.join(cls.tree, "libexec", "kelo", "kelo-scene-reader"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree)

    def load(self, forgery):
        path = os.path.join(self.folder, forgery + ".ply")
        open(path, "w").close()
        return subprocess.run(
            [self.program, "--scene", path, "-c", "import viewer; print(viewer.scene()['triangles'])"],
            capture_output=True, text=True, timeout=120)

    def test_a_sound_scene_in_pieces_loads_whole(self):
        result = self.load("sound")
        self.assertEqual((result.returncode, result.stdout), (0, "100\n"), result.stderr)

    def test_each_broken_hand_over_is_refused_with_its_reason(self):
        for forgery, reason in [
                ("scene-unsealed", "the scene is not sealed"),
                ("unsealed-piece", "the scene is not sealed"),
                ("sections-overlap", "its sections overlap"),
                ("too-many-pieces", "it lists more pieces than it can have"),
                ("piece-in-no-memfd", "a piece lies in a memfd it was not given"),
                ("piece-of-lines", "a piece belongs to no triangle section"),
                ("piece-beyond-its-memfd", "a piece lies outside its memfd"),
                ("piece-off-a-page", "a piece lies outside its memfd"),
                ("pieces-apart", "a section's pieces do not follow one another page by page"),
                ("piece-not-whole-pages",
                 "a section's pieces do not follow one another page by page"),
                ("pieces-short", "a section's pieces do not make it up"),
                ("vertex-not-finite-in-a-piece", "a triangle vertex is not finite")]:
            with self.subTest(forgery):
                result = self.load(forgery)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"{forgery}.ply': the scene reader handed over a broken scene: "
                              f"{reason}", result.stderr)


if __name__ == "__main__":
    unittest.main()
