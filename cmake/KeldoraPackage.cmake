# The Debian package, keldora_VERSION_amd64.deb, built by `cpack` (or `cpack --preset release`)
# from what `cmake --install` puts in place. Its Depends come from the shared libraries the
# program links, as dpkg-shlibdeps (dpkg-dev) finds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keldora)
set(CPACK_PACKAGE_VENDOR "keldora developers")
set(CPACK_PACKAGE_CONTACT "keldora maintainers <maintainers@users.noreply.c-seed-ca5369d0.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY keldora)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long text under the summary; CPack indents it, and an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "keldora decodes Morse code (CW) from a receiver's audio: the default audio
input, a capture device, an audio file or raw samples on standard input.
The decoded text appears on an 80x25 colour text screen in the terminal,
with keys to set the decoder's timing, and is appended to a log that grows
from run to run. With --headless it goes to standard output instead, as
plain text or as one JSON object per word. An automatic mode finds the
tone's pitch and follows the sender's speed.

The operator's manual is in Italian; the man page keldora(1) is in English.")

include(CPack)
