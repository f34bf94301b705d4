// Java support: the three settings a program needs to start a Java virtual machine on the installed Java
// runtime (the Java home, the boot class path option and the application class path option), all made from
// the runtime directory that JAVA_HOME names. Nothing inside the region calls them.
#pragma once

#include "base/kovabase.h"

#define SUPOS_JAVA_HOME_SIZE 300 // bytes of the Java home string, terminator included
#define SUPOS_JAVA_DIR_MAX 255   // longest runtime directory taken from JAVA_HOME
#define SUPOS_JAVA_PATH_SEP ':'  // between the entries of a class path

// "JAVA_HOME=" followed by the runtime directory named by JAVA_HOME, made once per process (later changes of
// the variable are not seen). A directory whose last component is "jre" gives its parent. Unset, empty or
// longer than SUPOS_JAVA_DIR_MAX characters: "JAVA_HOME=" alone. The text belongs to the process: never free.
KOVA_EXPORT const char *SupOS_GetJavaHome(void);
// "-Xbootclasspath:" followed by the runtime's archives under D = JAVA_HOME (empty when unset), separated by
// SUPOS_JAVA_PATH_SEP. A new string the caller frees with free(); NULL only when there is no storage.
KOVA_EXPORT char *SupOS_GetJavaXbootClassPath(void);
// "-Djava.class.path=" followed by the same archives, then CLASSPATH and extraPath, each after a
// SUPOS_JAVA_PATH_SEP; an unset or empty CLASSPATH or extraPath (NULL counts as empty) adds no entry, since
// an empty entry would put the current directory on the class path. A new string the caller frees with
// free(); NULL only when there is no storage.
KOVA_EXPORT char *SupOS_GetJavaApplicationClassPath(const char *extraPath);
