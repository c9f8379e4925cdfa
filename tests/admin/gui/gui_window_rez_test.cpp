// Page windows end to end under Xvfb with the real rez.
