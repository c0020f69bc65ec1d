#include "driver/process.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace qormml {

void prepare_process()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (_get_osfhandle(descriptor) == -1) {
            const int null = _wopen(L"NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY);
            if (null >= 0 && null != descriptor) {
                _dup2(null, descriptor);
                _close(null);
            }
        }
    }
    // The program writes its own CR LF; a text-mode console would double the CR.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace qormml
