export default { name: 'npm', subcommands: [{ name: ['run', 'run-script'], args: { name: 'script', generators: { script: ['cat', 'package.json'] } } }] };
