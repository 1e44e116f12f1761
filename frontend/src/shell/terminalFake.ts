// A recording stand-in for the terminal emulator, which needs a canvas and a real layout.
export class FakeTerminal {
  static instances: FakeTerminal[] = [];
  written = '';
  disposed = false;
  openedIn: HTMLElement | null = null;
  addons: unknown[] = [];
  constructor(public options: Record<string, unknown>) {
    FakeTerminal.instances.push(this);
  }
  loadAddon(addon: unknown) {
    this.addons.push(addon);
  }
  open(el: HTMLElement) {
    this.openedIn = el;
  }
  write(data: string) {
    this.written += data;
  }
  dispose() {
    this.disposed = true;
  }
}

export class FakeFitAddon {
  static fits = 0;
  static failing = false;
  fit() {
    FakeFitAddon.fits++;
    if (FakeFitAddon.failing) throw new Error('no size');
  }
}
