// The component framework's last stop for failures: what escapes a component, a template or a
// signal effect is reported as unhandled.
import { ErrorHandler, Injectable } from '@angular/core';
import { reportUnhandledException } from '../ground/error-report.js';

@Injectable()
export class GlobalErrorHandler implements ErrorHandler {
  handleError(error: unknown): void {
    reportUnhandledException(error, { source: 'GlobalErrorHandler' });
  }
}
