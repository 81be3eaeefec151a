// The part of Electron's main-process interface this example uses, as
// Electron documents it, so that the example is type-checked where the
// Electron package (whose install downloads the runtime) cannot be installed.
declare module 'electron' {
  interface WebContents {
    send(channel: string, ...args: unknown[]): void;
  }
  class BrowserWindow {
    constructor(options?: { width?: number; height?: number; show?: boolean });
    readonly webContents: WebContents;
    loadURL(url: string): Promise<void>;
    getContentSize(): [number, number];
    getNativeWindowHandle(): Buffer;
    on(event: 'resize' | 'closed', listener: () => void): this;
  }
  const app: {
    whenReady(): Promise<void>;
    quit(): void;
    on(event: 'window-all-closed', listener: () => void): void;
  };
}
