/* The first steps of kx_am's main, up to the ini file. */
#ifndef KX_AM_MAIN_PREPARE_H
#define KX_AM_MAIN_PREPARE_H

/* Start time, locale, installation paths, options, log key, working
 * directory and ini file, in that order. KX_AM_CONTINUE when the run goes
 * on, else the exit status. */
int main_prepare(int argc, char **argv);

#endif
