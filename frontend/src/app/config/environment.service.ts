// Where this window's configuration lives: the data folder and the settings file, asked of the
// application once at start-up, before the configuration is loaded.
import type { PathsPort } from '../ports/app.port.js';

export interface InfoLogger {
  info(message: string): void;
}

interface Paths {
  homeDir: string;
  configFile: string;
  dbFile: string;
}

export class EnvironmentService {
  private paths: Paths | null = null;

  /** `devMode`: the front end's own build flag (a development build keeps its data apart). */
  constructor(
    private readonly pathsPort: Pick<PathsPort, 'zeltoHomeDir' | 'zeltoConfigFilePath' | 'zeltoDbFilePath'>,
    private readonly log: InfoLogger,
    private readonly devMode: boolean,
  ) {}

  async init(): Promise<void> {
    this.log.info('Initializing environment');
    const dev = this.devMode;
    const [homeDir, configFile, dbFile] = await Promise.all([
      this.pathsPort.zeltoHomeDir(dev),
      this.pathsPort.zeltoConfigFilePath(dev),
      this.pathsPort.zeltoDbFilePath(dev),
    ]);
    this.paths = { homeDir, configFile, dbFile };
    this.log.info(`Loaded ${homeDir}`);
  }

  /** The data folder. */
  get configDir(): string {
    return this.loaded().homeDir;
  }

  get configFilePath(): string {
    return this.loaded().configFile;
  }

  get legacyDatabaseFilePath(): string {
    return this.loaded().dbFile;
  }

  get isDevMode(): boolean {
    return this.devMode;
  }

  private loaded(): Paths {
    if (!this.paths) throw new Error('Environment is not initialized!');
    return this.paths;
  }
}
