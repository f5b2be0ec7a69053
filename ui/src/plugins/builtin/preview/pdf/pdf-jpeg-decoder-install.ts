// Installs the JPEG decoder stand-in in this thread; imported before the library, which reads at load
// whether the thread has an image decoder.
import { installJpegDecoder } from './pdf-jpeg-decoder';

installJpegDecoder();
