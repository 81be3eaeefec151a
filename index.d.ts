// Declarations of the stageglass exports.

/** Whether the web video player can run on this system. */
export const supported: boolean;
