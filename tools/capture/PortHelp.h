// The lines of ombrix-capture --help on --port: the port numbers in the terms of the system it runs on.
#pragma once

extern const char kCapturePortHelp[];
