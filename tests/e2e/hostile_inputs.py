"""What the tests of hostile input give both programs: named pipes fed by a writer, and the build's kind."""
import threading
import time


def sanitizer_build(program):
    """AddressSanitizer reserves terabytes of address space, so no memory limit can hold it."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


class PipeWriter(threading.Thread):
    """Opens a named pipe for writing (waiting there for the program), writes, and holds its end
    open for `hold` seconds before closing it."""

    def __init__(self, path, data, hold=0.0):
        super().__init__(daemon=True)
        self.path, self.data, self.hold = path, data, hold
        self.start()

    def run(self):
        try:
            with open(self.path, "wb") as f:
                f.write(self.data)
                f.flush()
                time.sleep(self.hold)
        except BrokenPipeError:
            pass
