/* NVIDIA video decoder (FAKE_NVCUVID) or legacy encoder (FAKE_NVCUVENC) library for tests: entry points that only
   need to be present. FAKE_INCOMPLETE leaves one out. */
#define EXPORT __attribute__((visibility("default")))
#define PRESENT(name) \
  EXPORT int name(void) { return 0; }

#ifdef FAKE_NVCUVID
PRESENT(cuvidCreateDecoder)
PRESENT(cuvidDestroyDecoder)
PRESENT(cuvidMapVideoFrame)
PRESENT(cuvidUnmapVideoFrame)
PRESENT(cuvidCreateVideoParser)
PRESENT(cuvidParseVideoData)
PRESENT(cuvidDecodePicture)
#ifndef FAKE_INCOMPLETE
PRESENT(cuvidDestroyVideoParser)
#endif
#endif

#ifdef FAKE_NVCUVENC
PRESENT(NVCreateEncoder)
PRESENT(NVRegisterCB)
PRESENT(NVCreateHWEncoder)
PRESENT(NVEncodeFrame)
PRESENT(NVSetCodec)
PRESENT(NVSetParamValue)
PRESENT(NVGetHWEncodeCaps)
PRESENT(NVDestroyEncoder)
#ifndef FAKE_INCOMPLETE
PRESENT(NVGetSPSPPS)
#endif
#endif

/* Something every variant exports, so that even an empty variant is a loadable library. */
PRESENT(fake_nvidia_video_present)
