// A loadable library that is not a module: it exports neither mcn_main nor
// hxvercn1.
#if defined(_WIN32)
__declspec(dllexport)
#endif
int runner_not_a_module() { return 0; }
